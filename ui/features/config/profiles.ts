// Saved session profiles on the hosted data project: the request, the body a
// save sends and what a load applies, without React.
import { BACKEND_PROJECT_BASE } from "../../lib/settings";
import { ownValue } from "../../lib/own";
import { isBoolean, isInquiryMode, isNumber, isString, readActors } from "../../lib/session-config";
import type { WorkingValues } from "./working";

export type SessionProfile = Record<string, unknown> & { id?: unknown; profile_name?: unknown };

export type ProfileAction = "list" | "get" | "create" | "update" | "delete";

async function readJson(response: Response): Promise<unknown> {
  const body = await response.text();
  if (body.trim() === "") return undefined;
  try {
    return JSON.parse(body) as unknown;
  } catch {
    return undefined;
  }
}

/**
 * One request to the profile function. Without a token nothing is sent and the
 * answer is undefined; a success without a readable body answers undefined too.
 */
export async function profileCrud(
  token: string | null,
  action: ProfileAction,
  params: Record<string, unknown> = {},
): Promise<unknown> {
  if (!token) return undefined;
  const response = await fetch(`${BACKEND_PROJECT_BASE}/functions/v1/profile-crud`, {
    method: "POST",
    headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
    body: JSON.stringify({ action, ...params }),
  });
  const body = await readJson(response);
  if (response.ok) return body;
  const error = body === undefined ? response.statusText : ownValue(body, "error");
  throw new Error(typeof error === "string" && error !== "" ? error : `HTTP ${response.status}`);
}

export function profileName(profile: SessionProfile): string {
  return typeof profile.profile_name === "string" ? profile.profile_name : "";
}

export function isSystemTemplate(profile: SessionProfile | undefined): boolean {
  return profile?.is_system_template === true;
}

/** Profiles of a list answer, sorted by name; null when the answer holds no list. */
export function readProfileList(answer: unknown): SessionProfile[] | null {
  const list = ownValue(answer, "profiles");
  if (!Array.isArray(list)) return null;
  return list
    .filter((p): p is SessionProfile => typeof p === "object" && p !== null)
    .sort((a, b) => profileName(a).localeCompare(profileName(b)));
}

export function readProfile(answer: unknown): SessionProfile | null {
  const profile = ownValue(answer, "profile");
  return typeof profile === "object" && profile !== null && !Array.isArray(profile)
    ? (profile as SessionProfile)
    : null;
}

export function searchProfiles(profiles: readonly SessionProfile[], search: string): SessionProfile[] {
  if (search.trim() === "") return [...profiles];
  const needle = search.toLowerCase();
  return profiles.filter((p) => profileName(p).toLowerCase().includes(needle));
}

/** The body that save-as and update send: the working values, and no key of any kind. */
export function profileBody(name: string, w: WorkingValues) {
  return {
    profile_name: name,
    objective_statement: w.statement,
    success_criteria: [...w.criteria],
    actors_config: w.actors.map(({ apiKey: _key, ...actor }) => actor),
    custom_ground_rules: [...w.customGroundRules],
    session_defaults: {
      turnDelayMs: w.turnDelayMs,
      evaluationN: 1,
      maxInjectionRetries: w.maxInjectionRetries,
      convergenceRatioThreshold: w.convergenceRatioThreshold,
      conflictCeilingRatio: w.conflictCeilingRatio,
      minRoundsBeforeConsensus: w.minRoundsBeforeConsensus,
      inquiryMode: w.inquiryMode,
      maxInquiriesPerTurn: w.maxInquiriesPerTurn,
    },
    roberts_rules_enabled: w.robertsRulesEnabled,
    require_human_termination: w.requireHumanTermination,
  };
}

const isStringList = (v: unknown): v is string[] => Array.isArray(v) && v.every(isString);

type Check = (v: unknown) => boolean;
const DEFAULT_CHECKS: readonly [keyof WorkingValues, Check][] = [
  ["turnDelayMs", isNumber],
  ["maxInjectionRetries", isNumber],
  ["convergenceRatioThreshold", isNumber],
  ["conflictCeilingRatio", isNumber],
  ["minRoundsBeforeConsensus", isNumber],
  ["inquiryMode", isInquiryMode],
  ["maxInquiriesPerTurn", isNumber],
];

/**
 * The working values that a loaded profile sets, all computed before any is
 * applied; a value of the wrong type is passed over like a missing one.
 */
export function profilePatch(profile: SessionProfile, now: number): Partial<WorkingValues> {
  const patch: Partial<WorkingValues> = {};
  const statement = ownValue(profile, "objective_statement");
  if (isString(statement) && statement !== "") patch.statement = statement;
  const criteria = ownValue(profile, "success_criteria");
  if (isStringList(criteria)) patch.criteria = [...criteria];
  const actors = readActors(ownValue(profile, "actors_config"), now);
  if (actors && actors.length > 0) patch.actors = actors;
  const rules = ownValue(profile, "custom_ground_rules");
  if (isStringList(rules)) patch.customGroundRules = [...rules];
  const roberts = ownValue(profile, "roberts_rules_enabled");
  if (isBoolean(roberts)) patch.robertsRulesEnabled = roberts;
  const human = ownValue(profile, "require_human_termination");
  if (isBoolean(human)) patch.requireHumanTermination = human;
  const defaults = ownValue(profile, "session_defaults");
  if (typeof defaults === "object" && defaults !== null) {
    const values = patch as Record<string, unknown>;
    for (const [key, check] of DEFAULT_CHECKS) {
      const value = ownValue(defaults, key);
      if (check(value)) values[key] = value;
    }
  }
  return patch;
}
