// A deliberation on the stand-ins that a test drives over HTTP, and the same
// configuration stored in the window so that its views know the actors.
import { STANDINS_BASE, withTimeout } from "./harness.mjs";

const TOKEN = "local-desktop-token";

export { control } from "./harness.mjs";

// A request of the hosted deliberation protocol, as the window would send it.
export async function deliberation(method, path, body) {
  const r = await fetch(`${STANDINS_BASE}${path}`, {
    method,
    headers: {
      "Content-Type": "application/json",
      Authorization: `Bearer ${TOKEN}`,
    },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = await r.json().catch(() => null);
  if (!r.ok) throw new Error(`${method} ${path}: ${r.status} ${JSON.stringify(answer)}`);
  return answer;
}

const actor = (id, name, provider, model, role, color) => ({
  id,
  name,
  provider,
  model,
  role,
  status: "active",
  color,
  isVotingMember: role !== "moderator",
  canRaisePointOfInformation: provider === "human",
});

export const sessionConfig = {
  objective: {
    id: "obj-1",
    statement: "Decide how the four of us will schedule the weekly planning meeting across three time zones",
    successCriteria: [
      "Every participant accepts the chosen meeting time",
      "The plan names a fallback when someone cannot attend",
    ],
    isMet: false,
  },
  actors: [
    actor("mod", "Morgan", "claude", "claude-sonnet-4-6", "moderator", "#E8A87C"),
    actor("alice", "Alice", "openai", "gpt-4o", "deliberator", "#74AA9C"),
    actor("bob", "Bob", "claude", "claude-opus-4-6", "critic", "#4285F4"),
    actor("hana", "Hana", "human", "", "deliberator", "#E6C75D"),
  ],
  maxRounds: 15,
  minRoundsBeforeConsensus: 3,
  inquiryMode: "none",
  robertsRulesEnabled: false,
};

export async function storeConfig(session, config = sessionConfig) {
  const r = await session.invoke("save_session_config", { config });
  if (!r.ok) throw new Error(`save_session_config: ${r.error}`);
}

// One element by XPath, as the WebDriver client wants it referenced.
export async function el(session, xpath) {
  const found = await withTimeout(session.client.findElement("xpath", xpath), `find ${xpath}`);
  const key = Object.keys(found ?? {}).find((k) => k.startsWith("element-"));
  if (!key) throw new Error(`no element: ${xpath}`);
  return found[key];
}
