// Texts of the session-default fields, shared by their help lines and the overlay.
export const FIELD_HELP = Object.freeze({
  turnDelay:
    "How long the system waits between actor turns in Auto mode. 6000 = 6 seconds. Increase if you want more time to read each response before the next turn fires.",
  retries:
    "If a moderation injection fails (VESK/MPG violation called), how many times the system will retry before moving on. 3 is a safe default maximum number for most sessions.",
  minRounds:
    "Minimum number of rounds before CONSENSUS_READY signals are eligible. Ensures all actors have had a chance to deliberate before consensus can form.",
  maxRounds: "Safety ceiling — session ends after this many rounds regardless of consensus status.",
  consensus:
    "How readily the system considers the group aligned. Lower values allow consensus to form with less agreement; higher values require stronger alignment before the session can conclude. Default: 0.65.",
  conflict:
    "The threshold at which disagreement is considered too high for the session to self-terminate. Lower values flag conflict sooner; higher values tolerate more disagreement. Default: 0.30.",
  humanTermination:
    "When checked, the session will never auto-terminate — a human must click End Session manually regardless of whether consensus is reached.",
  roberts:
    "When checked, the session follows structured deliberation rules (speaking order, motions, points of information). When unchecked, actors speak in open rotation.",
  inquiry:
    "When enabled, actors can ask clarifying questions about prior contributions during their turn. Responses are routed to the relevant actor, and the asking actor is re-prompted with the enriched context before their final contribution.",
  maxInquiries:
    "Maximum number of clarifying questions an actor can ask during a single turn. Prevents runaway back-and-forth exchanges.",
});

export const DEFAULTS_HELP: readonly [string, string][] = [
  ["Turn delay (ms)", FIELD_HELP.turnDelay],
  [
    "Evaluation N",
    "How many times each actor's response is evaluated before a verdict is recorded. Set to 1 for standard operation. Higher values run multiple evaluation passes and may improve consistency at the cost of speed.",
  ],
  ["Max injection retries", FIELD_HELP.retries],
  [
    "Consensus sensitivity",
    "How readily the system considers the group aligned. 0.65 means 65% alignment needed. Lower values allow the session to conclude with less agreement; higher values require stronger consensus before the session can close.",
  ],
  [
    "Conflict ceiling",
    "The threshold at which disagreement is considered too high for the session to self-terminate. 0.3 means if more than 30% of signals are in direct conflict, the session cannot auto-close.",
  ],
  ["Require human termination", FIELD_HELP.humanTermination],
  ["Roberts Rules enabled", FIELD_HELP.roberts],
];
