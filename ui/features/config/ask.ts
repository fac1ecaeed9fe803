import { confirm } from "../../lib/bridge";

/** Asks in the native confirmation box; a box that cannot be shown counts as No. */
export const ask = (question: string): Promise<boolean> => confirm(question).catch(() => false);
