// A deliberation on the stand-ins that a test drives over HTTP, and the same
// configuration stored in the window so that its views know the actors.
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { STANDINS_BASE, control, freshEnv, startApp, waitUntil, withTimeout } from "./harness.mjs";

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

// A fresh environment whose window finds `config` already stored.
export function envWithStoredConfig(config = sessionConfig) {
  const ctx = freshEnv();
  const folder = path.join(ctx.env.XDG_CONFIG_HOME, "com.parleywick.app");
  mkdirSync(folder, { recursive: true });
  writeFileSync(path.join(folder, "session-config.json"), JSON.stringify({ config }));
  return ctx;
}

// The window started as a user starts it, without WebDriver: the configuration
// stored beforehand and a sign-in link on its command line.
export async function startByLink(linkToken, config = sessionConfig) {
  await control("reset", {});
  await control("tokens", { linkToken });
  return startApp(envWithStoredConfig(config).env, [`parleywick://auth?token=${linkToken}`]);
}

// Presses the keys (characters or WebDriver key codes) down in order, then lets them go.
export async function pressKeys(session, ...keys) {
  const actions = keys.flatMap((k) => [...k].map((value) => ({ type: "keyDown", value })));
  const releases = keys.flatMap((k) => [...k].reverse().map((value) => ({ type: "keyUp", value })));
  await withTimeout(
    session.client.performActions([{ type: "key", id: "keyboard", actions: [...actions, ...releases] }]),
    "keys",
  );
  await session.client.releaseActions();
}

// One element by XPath, as the WebDriver client wants it referenced.
export async function el(session, xpath) {
  const found = await withTimeout(session.client.findElement("xpath", xpath), `find ${xpath}`);
  const key = Object.keys(found ?? {}).find((k) => k.startsWith("element-"));
  if (!key) throw new Error(`no element: ${xpath}`);
  return found[key];
}

// Clicks a button of the page by its visible text, as a user would.
export async function click(s, text, scope = "") {
  const xpath = `${scope}//button[normalize-space(.)='${text}']`;
  const el = await s.client.findElement("xpath", xpath);
  await s.client.elementClick(Object.values(el)[0]);
}

export const enabled = (s, text) =>
  s.exec(
    "const b = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]); return !!b && !b.disabled;",
    text,
  );
export const textOf = (s, selector) =>
  s.exec("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", selector);

function xdotool(...args) {
  return execFileSync("xdotool", args, { stdio: ["ignore", "pipe", "pipe"] })
    .toString()
    .trim();
}

// The GTK save dialog once it shows, focused.
export async function saveDialog() {
  const id = await waitUntil("the save dialog", () => {
    try {
      return xdotool("search", "--onlyvisible", "--name", "^Save$").split("\n")[0];
    } catch {
      return "";
    }
  });
  xdotool("windowfocus", "--sync", id);
  return id;
}

// Text selected in the save dialog's name field is the primary selection. Read back, it shows
// that the field has the keyboard, and what it holds.
const selectAll = () => {
  xdotool("key", "--clearmodifiers", "ctrl+a");
  try {
    return execFileSync("xclip", ["-o", "-selection", "primary"], { encoding: "utf8", stdio: "pipe" });
  } catch {
    return ""; // nothing selected yet
  }
};

// Answers the GTK save dialog from the keyboard: the whole path into its name field, then Enter.
export async function answerSaveDialog(file) {
  await saveDialog();
  await waitUntil("the proposed name in the name field", () => /^quillmoor-[\d-]+\.\w+$/.test(selectAll()));
  xdotool("type", "--delay", "2", file);
  await waitUntil("the path in the name field", () => selectAll() === file);
  xdotool("key", "Return");
}

// Accepts the name the GTK save dialog proposes, once its name field holds `name`.
export async function acceptSaveDialog(name) {
  await saveDialog();
  await waitUntil(`${name} in the name field`, () => selectAll() === name);
  xdotool("key", "Return");
}

// A long transcript of the service's kinds, mostly contributions with the
// footers' fields, 7 s apart from `start`; every tenth entry is a round event
// and every 25th a hidden round evaluation.
const speakers = ["alice", "bob", "hana"];

export function poolEntry(i, start) {
  const timestamp = new Date(start + i * 7000).toISOString();
  const id = `entry-${i}`;
  if (i === 0)
    return {
      id,
      type: "session_event",
      actorId: "system",
      content: "Session started.",
      timestamp,
    };
  if (i % 25 === 0)
    return {
      id,
      type: "round_evaluation",
      actorId: "mod",
      content: `Round ${i / 25} synthesis.`,
      timestamp,
    };
  if (i % 10 === 0)
    return {
      id,
      type: "session_event",
      actorId: "system",
      content: `Round ${i / 10} complete.`,
      timestamp,
    };
  const actorId = speakers[i % speakers.length];
  return {
    id,
    type: "contribution",
    actorId,
    content: `Contribution ${i}: ` + "We weigh the time zones against each participant's working hours. ".repeat(4),
    timestamp,
    veskResult: { certificate: i % 7 === 0 ? "CIP_STAG" : "FIXED_POINT" },
    durationMs: 800 + (i % 13) * 97,
    tokenCount: { prompt: 900 + i, completion: 250, total: 1150 + i },
    ...(i % 17 === 0 ? { retryIndex: 1 } : {}),
  };
}

// The two audit records that each entry brings, one of them hidden bookkeeping.
export const auditPair = (i, start) => [
  {
    timestamp: new Date(start + i * 7000).toISOString(),
    event: "contribution_submitted",
    detail: `Entry ${i}`,
    actorId: speakers[i % 3],
  },
  {
    timestamp: new Date(start + i * 7000 + 1).toISOString(),
    event: "convergence_update",
    detail: `CBRP: score=0.${i % 10}0`,
    actorId: speakers[i % 3],
  },
];

// The session's state with the first n entries of the long transcript.
export function longState(template, n, start) {
  const pool = Array.from({ length: n }, (_, i) => poolEntry(i, start));
  const auditLog = Array.from({ length: n }, (_, i) => auditPair(i, start)).flat();
  return {
    ...template,
    pool,
    auditLog,
    summary: { ...template.summary, pool },
  };
}
