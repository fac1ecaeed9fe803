// Every LLM call of the session runtime goes through here, to the native
// provider command of the call's provider.
import { callClaude, callGemini, callOpenai, callOpenaiCompatible, type LlmResult } from "../../lib/bridge";
import type { LlmContext } from "../../lib/records";
import type { SessionConfig } from "../../lib/session-config";

export function callLlmProvider(
  provider: string,
  model: string,
  context: LlmContext,
  apiKeyOverride: string | null,
): Promise<LlmResult> {
  const request = { model, systemPrompt: context.systemPrompt, messages: context.messages, apiKeyOverride };
  switch (provider) {
    case "claude":
      return callClaude(request);
    case "gemini":
      return callGemini(request);
    case "openai":
      return callOpenai(request);
    default:
      // An empty base address: the provider's own endpoint.
      return callOpenaiCompatible({ ...request, provider, baseUrl: "" });
  }
}

/**
 * The actor's own key for a call to `provider`, or null for the stored key.
 * A key belongs to the actor's configured provider and is never handed to another one.
 */
export function keyOverrideFor(config: SessionConfig | null, actorId: string | undefined, provider: string) {
  if (!config || actorId === undefined || !Array.isArray(config.actors)) return null;
  const actor = config.actors.find((a) => a?.id === actorId);
  if (!actor || actor.provider !== provider) return null;
  return typeof actor.apiKey === "string" && actor.apiKey !== "" ? actor.apiKey : null;
}
