import { useCallback, useEffect, useRef, useState } from "react";
import { getApiKey, getApiKeyStatus, setApiKeys, writeClipboard } from "../../lib/bridge";
import { ownValue } from "../../lib/own";
import { type ApiKeyRow, apiKeyRows } from "./api-keys";
import { ask } from "./ask";

export type KeyAction = "reveal" | "copy";
export interface PendingKeyAction {
  provider: string;
  action: KeyAction;
}

const COPIED_MS = 1500;

/** The key section's state; it lives as long as the dialog and is dropped with it. */
export function useApiKeys() {
  const [typedKeys, setTypedKeys] = useState<Record<string, string>>({});
  const [keyStatus, setKeyStatus] = useState<Record<string, boolean>>({});
  const [revealedKeys, setRevealedKeys] = useState<Record<string, string | null>>({});
  const [revealShown, setRevealShown] = useState<Record<string, boolean>>({});
  const [copiedProvider, setCopiedProvider] = useState<string | null>(null);
  const [pendingKeyAction, setPendingKeyAction] = useState<PendingKeyAction | null>(null);
  // The latest values, for the steps that run after an awaited answer.
  const revealed = useRef(revealedKeys);
  const pending = useRef(pendingKeyAction);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
    let live = true;
    getApiKeyStatus().then(
      (status) => {
        if (!live) return;
        const read: Record<string, boolean> = {};
        for (const { provider } of apiKeyRows) read[provider] = ownValue(status, provider) === true;
        setKeyStatus(read);
      },
      () => {},
    );
    return () => {
      live = false;
      clearTimeout(copiedTimer.current);
    };
  }, []);

  const setRevealed = (provider: string, key: string | null | undefined) => {
    const next = { ...revealed.current };
    if (key === undefined) delete next[provider];
    else next[provider] = key;
    revealed.current = next;
    setRevealedKeys(next);
  };

  // The stored key, fetched once per opening; undefined when the command failed.
  const fetchKey = async (provider: string): Promise<string | null | undefined> => {
    if (provider in revealed.current) return revealed.current[provider];
    try {
      const key = await getApiKey(provider);
      const value = typeof key === "string" ? key : null;
      setRevealed(provider, value);
      return value;
    } catch {
      return undefined;
    }
  };

  const revealStoredKey = async (provider: string) => {
    if ((await fetchKey(provider)) === undefined) return;
    setRevealShown((s) => ({ ...s, [provider]: true }));
  };

  const copyStoredKey = async (provider: string) => {
    const key = await fetchKey(provider);
    if (typeof key !== "string" || key === "") return;
    try {
      await writeClipboard(key);
    } catch {
      return;
    }
    setCopiedProvider(provider);
    clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopiedProvider(null), COPIED_MS);
  };

  const request = (next: PendingKeyAction | null) => {
    pending.current = next;
    setPendingKeyAction(next);
  };

  // The confirmation gets stable handlers that run this render's actions.
  const run = useRef({ reveal: revealStoredKey, copy: copyStoredKey, request });
  useEffect(() => {
    run.current = { reveal: revealStoredKey, copy: copyStoredKey, request };
  });

  // Runs the pending action once, however often the confirmation reports.
  const onConfirmed = useCallback(() => {
    const action = pending.current;
    if (!action) return;
    run.current.request(null);
    void run.current[action.action](action.provider);
  }, []);

  const onCancel = useCallback(() => run.current.request(null), []);

  const deleteStoredKey = async (keyRow: ApiKeyRow) => {
    const { provider } = keyRow;
    if (!(await ask(`Remove stored ${keyRow.label} key?`))) return;
    try {
      await setApiKeys({ [provider]: "" });
    } catch {
      return;
    }
    setKeyStatus((s) => ({ ...s, [provider]: false }));
    setRevealed(provider, null);
    setRevealShown((s) => ({ ...s, [provider]: false }));
  };

  return {
    typedKeys,
    keyStatus,
    revealedKeys,
    revealShown,
    copiedProvider,
    pendingKeyAction,
    type: (provider: string, text: string) => {
      setTypedKeys((t) => ({ ...t, [provider]: text }));
      if (revealShown[provider]) {
        setRevealShown((s) => ({ ...s, [provider]: false }));
        setRevealed(provider, undefined);
      }
    },
    hide: (provider: string) => setRevealShown((s) => ({ ...s, [provider]: false })),
    requestReveal: (provider: string) => request({ provider, action: "reveal" }),
    requestCopy: (provider: string) => request({ provider, action: "copy" }),
    onConfirmed,
    onCancel,
    deleteStoredKey,
  };
}

export type ApiKeysState = ReturnType<typeof useApiKeys>;
