import { hasOwn, ownValue } from "./own";

export const ACTOR_PROVIDERS = [
  "claude",
  "openai",
  "gemini",
  "mistral",
  "groq",
  "xai",
  "perplexity",
  "human",
  "custom",
] as const;
export type ActorProvider = (typeof ACTOR_PROVIDERS)[number];

export const PROVIDER_LABELS: Readonly<Record<ActorProvider, string>> = Object.freeze({
  claude: "Claude (Anthropic)",
  openai: "ChatGPT (OpenAI)",
  gemini: "Gemini (Google)",
  mistral: "Mistral",
  groq: "Llama (Groq)",
  xai: "Grok (xAI)",
  perplexity: "Perplexity",
  human: "Human Entity",
  custom: "Custom",
});

export const PROVIDER_MODELS: Readonly<Record<ActorProvider, readonly string[]>> = Object.freeze({
  claude: [
    "claude-opus-4-6",
    "claude-sonnet-4-6",
    "claude-haiku-4-5-20251001",
    "claude-sonnet-4-20250514",
    "claude-3-5-sonnet-20241022",
  ],
  openai: ["gpt-4o", "gpt-4o-mini", "gpt-4-turbo", "gpt-4", "o3", "o3-mini", "o4-mini"],
  gemini: ["gemini-2.5-pro", "gemini-2.5-flash", "gemini-2.0-flash", "gemini-1.5-pro", "gemini-1.5-flash"],
  mistral: [
    "mistral-large-latest",
    "mistral-medium-latest",
    "mistral-small-latest",
    "codestral-latest",
    "open-mistral-nemo",
  ],
  groq: ["llama-3.3-70b-versatile", "llama-3.1-8b-instant", "llama-guard-3-8b", "mixtral-8x7b-32768", "gemma2-9b-it"],
  xai: ["grok-3", "grok-3-mini", "grok-2"],
  perplexity: ["sonar-pro", "sonar", "sonar-reasoning-pro", "sonar-reasoning"],
  human: [],
  custom: [],
});

export const ACTOR_ROLES = [
  "moderator",
  "deliberator",
  "critic",
  "synthesizer",
  "reporter",
  "parliamentarian",
  "observer",
] as const;
export type ActorRole = (typeof ACTOR_ROLES)[number];

export const ACTOR_STATUSES = ["active", "muted", "deafened"] as const;
export type ActorStatus = (typeof ACTOR_STATUSES)[number];

/** Value of the editor's "Custom..." model entry; never stored as a model. */
export const CUSTOM_MODEL = "__custom__";

export const MIN_OBJECTIVE_WORDS = 10;
export const MIN_CRITERION_WORDS = 5;

export const sessionDefaults = Object.freeze({
  evaluationN: 1,
  turnDelayMs: 6000,
  maxInjectionRetries: 3,
  requireHumanTermination: false,
  robertsRulesEnabled: true,
  mpgBlocking: true,
  bypassVeskGate: false,
  customGroundRules: [] as readonly string[],
  inquiryMode: "none" as InquiryMode,
  maxInquiriesPerTurn: 2,
  minRoundsBeforeConsensus: 3,
  maxRounds: 15,
  defaultActorColors: Object.freeze({
    claude: "#E8A87C",
    openai: "#74AA9C",
    gemini: "#4285F4",
    mistral: "#FF7000",
    groq: "#F55036",
    xai: "#1DA1F2",
    perplexity: "#20B2AA",
    human: "#E6C75D",
    custom: "#9B59B6",
  }) as Readonly<Record<ActorProvider, string>>,
});

export const ROBERTS_RULES_REFERENCE = `
ROBERTS RULES OF ORDER — MOOTHALL REFERENCE

MOTIONS
- Main motion: Introduces a new item for deliberation. Requires a second.
- Amendment: Modifies a pending motion. Requires a second.
- Motion to adjourn: Ends the session. Requires a second and majority vote.

SECONDS
- Any voting member may second a motion.
- Observer/reporter actors may not second.

VOTING
- Simple majority (>50%) required for most motions.
- Adjournment requires majority of voting members.
- Ties fail.

POINTS (no second required, immediate)
- Point of Order: Raises a procedural violation. Parliamentarian rules immediately.
- Point of Information: Requests factual clarification. Any actor including observers may raise.

FLOOR CONTROL
- Only one main motion at a time.
- Actor holding the floor may not be interrupted except by Point of Order.
- Turn delay enforced between contributions.

QUORUM
- Minimum 2 voting actors required for any binding vote.
- Observer/reporter actors do not count toward quorum.

TERMINATION
- Session closes only when: objective met + all actors convergent + adjournment motion passed.
- Partial completion produces a partial certificate with unresolved sections documented.
`;

export type InquiryMode = "none" | "optional" | "mandatory";

export interface Actor {
  id: string;
  name: string;
  provider: string;
  apiKey?: string;
  model: string;
  role: string;
  status: string;
  color: string;
  systemPrompt?: string;
  isVotingMember: boolean;
  canRaisePointOfInformation: boolean;
}

export type ActorDraft = Partial<{ [K in keyof Actor]: Actor[K] | null }>;

export interface Objective {
  id: string;
  statement: string;
  successCriteria: string[];
  isMet: boolean;
}

export interface SessionConfig {
  sessionId: string;
  objective: Objective;
  actors: Actor[];
  evaluationN: number;
  turnDelayMs: number;
  maxInjectionRetries: number;
  requireHumanTermination: boolean;
  robertsRulesEnabled: boolean;
  robertsRulesEmbedded: string;
  mpgBlocking: boolean;
  bypassVeskGate: boolean;
  customGroundRules: string[];
  inquiryMode: InquiryMode;
  maxInquiriesPerTurn: number;
  minRoundsBeforeConsensus: number;
  maxRounds: number;
  supabaseUrl: string;
  supabaseAnonKey: string;
  convergenceRatioThreshold?: number;
  conflictCeilingRatio?: number;
  [key: string]: unknown;
}

/** Catalogue lookups by a provider id that may come from the service or a profile. */
export function providerLabel(provider: string): string | undefined {
  const label = ownValue(PROVIDER_LABELS, provider);
  return typeof label === "string" ? label : undefined;
}

export function providerModels(provider: string): readonly string[] {
  const models = ownValue(PROVIDER_MODELS, provider);
  return Array.isArray(models) ? models : [];
}

export function providerColor(provider: string): string {
  const color = ownValue(sessionDefaults.defaultActorColors, provider);
  return typeof color === "string" ? color : sessionDefaults.defaultActorColors.custom;
}

/** The moderator a session gets when its configuration names none. */
export function defaultModerator(now: number): Actor {
  return {
    id: `actor-mod-${now}`,
    name: "Session Moderator",
    provider: "claude",
    model: "claude-sonnet-4-6",
    role: "moderator",
    status: "active",
    color: sessionDefaults.defaultActorColors.claude,
    isVotingMember: false,
    canRaisePointOfInformation: false,
  };
}

/** The defaults with the overrides copied over them one level deep. */
export function makeSessionConfig(overrides?: Partial<SessionConfig> | Record<string, unknown> | null): SessionConfig {
  const d = sessionDefaults;
  // Built in key order: the order shows in the creation request's JSON.
  return {
    sessionId: "",
    objective: { id: "", statement: "", successCriteria: [], isMet: false },
    actors: [defaultModerator(Date.now())],
    evaluationN: d.evaluationN,
    turnDelayMs: d.turnDelayMs,
    maxInjectionRetries: d.maxInjectionRetries,
    requireHumanTermination: d.requireHumanTermination,
    robertsRulesEnabled: d.robertsRulesEnabled,
    robertsRulesEmbedded: ROBERTS_RULES_REFERENCE,
    mpgBlocking: d.mpgBlocking,
    bypassVeskGate: d.bypassVeskGate,
    customGroundRules: [...d.customGroundRules],
    inquiryMode: d.inquiryMode,
    maxInquiriesPerTurn: d.maxInquiriesPerTurn,
    minRoundsBeforeConsensus: d.minRoundsBeforeConsensus,
    maxRounds: d.maxRounds,
    supabaseUrl: "",
    supabaseAnonKey: "",
    ...(overrides ?? {}),
  } as SessionConfig;
}

/** A fresh actor draft, without an id. */
export function newActor(provider: string = "claude"): Omit<Actor, "id"> {
  return {
    name: "",
    provider,
    model: "",
    role: "deliberator",
    status: "active",
    color: providerColor(provider),
    isVotingMember: true,
    canRaisePointOfInformation: provider === "human",
  };
}

/** A complete actor from a draft; absent or null fields get their defaults. */
export function normalizeActor(draft: ActorDraft, id: string): Actor {
  // Built in field order: the order shows in the stored and exported JSON.
  return {
    id,
    name: draft.name ?? "Unnamed",
    provider: draft.provider ?? "claude",
    ...(draft.apiKey !== undefined ? { apiKey: draft.apiKey as string } : {}),
    model: draft.model ?? "",
    role: draft.role ?? "deliberator",
    status: draft.status ?? "active",
    color: draft.color ?? sessionDefaults.defaultActorColors.claude,
    ...(draft.systemPrompt !== undefined ? { systemPrompt: draft.systemPrompt as string } : {}),
    isVotingMember: draft.isVotingMember ?? true,
    canRaisePointOfInformation: draft.canRaisePointOfInformation ?? false,
  };
}

// Type checks for configuration data that comes from outside the program: a
// stored file (hand-edited, or written by an older version) or a saved profile.
export const isString = (v: unknown): v is string => typeof v === "string";
export const isNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
export const isBoolean = (v: unknown): v is boolean => typeof v === "boolean";
export const isRecord = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v);
const INQUIRY_MODES: readonly unknown[] = ["none", "optional", "mandatory"];
export const isInquiryMode = (v: unknown): v is InquiryMode => INQUIRY_MODES.includes(v);
/** The strings of a list, in order; null when the value is no list. */
export const stringsOf = (v: unknown): string[] | null => (Array.isArray(v) ? v.filter(isString) : null);

const ACTOR_STRINGS = ["name", "provider", "model", "role", "status", "color", "systemPrompt"] as const;
const ACTOR_FLAGS = ["isVotingMember", "canRaisePointOfInformation"] as const;

// Only fields of their type are read; a key that the data may carry is not.
function readActor(raw: object, id: string): Actor {
  const draft: Record<string, unknown> = {};
  for (const field of ACTOR_STRINGS) {
    const value = ownValue(raw, field);
    if (isString(value)) draft[field] = value;
  }
  for (const field of ACTOR_FLAGS) {
    const value = ownValue(raw, field);
    if (isBoolean(value)) draft[field] = value;
  }
  return normalizeActor(draft as ActorDraft, id);
}

/**
 * The actors of a list, in seat order, skipping entries that are not objects;
 * null when the value is no list. An actor without an id, or with one that an
 * earlier actor holds, gets a fresh one: the rows, removal and reordering all
 * go by id.
 */
export function readActors(value: unknown, now: number): Actor[] | null {
  if (!Array.isArray(value)) return null;
  const entries = value.filter(isRecord);
  const given = new Set(entries.map((raw) => ownValue(raw, "id")));
  const taken = new Set<string>();
  return entries.map((raw, index) => {
    const own = ownValue(raw, "id");
    const keep = isString(own) && own !== "" && !taken.has(own);
    let id = keep ? own : `actor-${now}-${index}`;
    if (!keep) while (given.has(id) || taken.has(id)) id = `${id}-${index}`;
    taken.add(id);
    return readActor(raw, id);
  });
}

type Check = (v: unknown) => boolean;
const STORED_CHECKS: readonly [string, Check][] = [
  ["sessionId", isString],
  ["evaluationN", isNumber],
  ["turnDelayMs", isNumber],
  ["maxInjectionRetries", isNumber],
  ["requireHumanTermination", isBoolean],
  ["robertsRulesEnabled", isBoolean],
  ["robertsRulesEmbedded", isString],
  ["mpgBlocking", isBoolean],
  ["bypassVeskGate", isBoolean],
  ["inquiryMode", isInquiryMode],
  ["maxInquiriesPerTurn", isNumber],
  ["minRoundsBeforeConsensus", isNumber],
  ["maxRounds", isNumber],
  ["supabaseUrl", isString],
  ["supabaseAnonKey", isString],
  ["convergenceRatioThreshold", isNumber],
  ["conflictCeilingRatio", isNumber],
];

function readObjective(value: Record<string, unknown>): Partial<Objective> {
  const objective: Record<string, unknown> = { ...value };
  for (const [key, check] of [
    ["id", isString],
    ["statement", isString],
    ["isMet", isBoolean],
  ] as const) {
    if (hasOwn(objective, key) && !check(objective[key])) delete objective[key];
  }
  const criteria = stringsOf(ownValue(value, "successCriteria"));
  if (criteria) objective.successCriteria = criteria;
  else delete objective.successCriteria;
  return objective;
}

/**
 * The stored configuration over the defaults. A key whose value is not of its
 * type is dropped (the default stands in), lists keep the entries of their
 * type, and keys the program does not know pass through. Null for anything
 * but an object.
 */
export function readStoredConfig(stored: unknown, now: number = Date.now()): SessionConfig | null {
  if (!isRecord(stored)) return null;
  const overrides: Record<string, unknown> = { ...stored };
  for (const [key, check] of STORED_CHECKS) {
    if (hasOwn(overrides, key) && !check(overrides[key])) delete overrides[key];
  }
  const objective = ownValue(stored, "objective");
  if (isRecord(objective)) overrides.objective = readObjective(objective);
  else delete overrides.objective;
  const actors = readActors(ownValue(stored, "actors"), now);
  if (actors) overrides.actors = actors;
  else delete overrides.actors;
  const rules = stringsOf(ownValue(stored, "customGroundRules"));
  if (rules) overrides.customGroundRules = rules;
  else delete overrides.customGroundRules;
  return makeSessionConfig(overrides);
}

/** The configuration without any per-actor key: what is stored and what the service receives. */
export function withoutActorKeys<T extends { actors?: unknown }>(config: T): T {
  if (!Array.isArray(config.actors)) return { ...config };
  const actors = config.actors.map((actor: unknown) => {
    if (typeof actor !== "object" || actor === null) return actor;
    const { apiKey: _key, ...rest } = actor as Record<string, unknown>;
    return rest;
  });
  return { ...config, actors };
}

export function wordCount(text: string): number {
  const trimmed = text.trim();
  return trimmed === "" ? 0 : trimmed.split(/\s+/).length;
}

export interface ConfigCheckTexts {
  objective: string;
  noCriterion: string;
  shortCriterion: (criterion: string) => string;
  actors: string;
  /** Left out where a missing moderator is made up for (a start seats a default one). */
  moderator?: string;
}

export const DIALOG_CHECK_TEXTS: ConfigCheckTexts = Object.freeze({
  objective: `Objective must be at least ${MIN_OBJECTIVE_WORDS} words. A clear objective produces better deliberation outcomes.`,
  noCriterion: "At least one success criterion is required.",
  shortCriterion: (criterion: string) =>
    `Each success criterion must be at least ${MIN_CRITERION_WORDS} words. "${criterion}" is too short.`,
  actors: "At least two actors are required (including a moderator).",
  moderator: "A moderator is required.",
});

/**
 * The checks a configuration must pass, before the dialog accepts it and again
 * before a start: the first failure in the caller's words, or null. Blank
 * criteria are passed over; anything but text counts as blank.
 */
export function checkSessionConfig(
  statement: unknown,
  successCriteria: unknown,
  actors: readonly unknown[],
  texts: ConfigCheckTexts = DIALOG_CHECK_TEXTS,
): string | null {
  if (wordCount(typeof statement === "string" ? statement : "") < MIN_OBJECTIVE_WORDS) return texts.objective;
  const criteria = (Array.isArray(successCriteria) ? successCriteria : [])
    .filter((c): c is string => typeof c === "string")
    .map((c) => c.trim())
    .filter((c) => c !== "");
  if (criteria.length === 0) return texts.noCriterion;
  const short = criteria.find((c) => wordCount(c) < MIN_CRITERION_WORDS);
  if (short !== undefined) return texts.shortCriterion(short);
  if (actors.length < 2) return texts.actors;
  if (texts.moderator !== undefined && !actors.some((a) => ownValue(a, "role") === "moderator")) {
    return texts.moderator;
  }
  return null;
}
