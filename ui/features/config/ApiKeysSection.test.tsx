import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { calls, fresh, mountDialog, validConfig, dialogTests } from "./test-setup";

const MASK = `sk-ant-${"\u2022".repeat(12)}`;
dialogTests();
afterEach(() => vi.useRealTimers());

const keyField = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const row = (label: string) => keyField(label).closest("label")!;
const button = (label: string, name: string) => within(row(label)).getByRole("button", { name }) as HTMLButtonElement;

describe("the key rows", () => {
  it("show a stored key as a read-only mask with its dot, and an absent one as an empty field", async () => {
    mountDialog({ stored: { claude: "sk-ant-stored" } });
    await waitFor(() => expect(keyField("Claude (Anthropic)").value).toBe(MASK));
    const claude = keyField("Claude (Anthropic)");
    expect(claude.readOnly).toBe(true);
    expect(claude.type).toBe("text");
    expect(claude.getAttribute("spellcheck")).toBe("false");
    expect(claude.getAttribute("autocomplete")).toBe("off");
    expect(within(row("Claude (Anthropic)")).getByTitle("Key configured")).toBeTruthy();

    const openai = keyField("ChatGPT (OpenAI)");
    expect(openai).toMatchObject({ value: "", type: "password", readOnly: false, placeholder: "sk-<paste key here>" });
    expect(keyField("Mistral").placeholder).toBe("<paste key here>");
    for (const name of ["Reveal", "Copy", "Delete"]) expect(button("ChatGPT (OpenAI)", name).disabled).toBe(true);
    expect(screen.getByText(/system keyring \(Secret Service\)/)).toBeTruthy();
  });

  it("reveals after a fresh sign-in, hides, and reveals again without asking the native side twice", async () => {
    const { shell } = mountDialog({ stored: { claude: "sk-ant-stored" } });
    await waitFor(() => expect(button("Claude (Anthropic)", "Reveal").disabled).toBe(false));
    fireEvent.click(button("Claude (Anthropic)", "Reveal"));
    await waitFor(() => expect(keyField("Claude (Anthropic)").value).toBe("sk-ant-stored"));
    expect(keyField("Claude (Anthropic)").type).toBe("text");
    fireEvent.click(button("Claude (Anthropic)", "Hide"));
    expect(keyField("Claude (Anthropic)").value).toBe(MASK);
    fireEvent.click(button("Claude (Anthropic)", "Reveal"));
    await waitFor(() => expect(keyField("Claude (Anthropic)").value).toBe("sk-ant-stored"));
    expect(calls(shell, "get_api_key")).toEqual([{ provider: "claude" }]);
  });

  it("keeps a key that answers null behind the read-only mask while the button reads Hide", async () => {
    const { shell } = mountDialog({ stored: { claude: "sk-ant-stored" } });
    shell.handle("get_api_key", () => null);
    await waitFor(() => expect(button("Claude (Anthropic)", "Reveal").disabled).toBe(false));
    fireEvent.click(button("Claude (Anthropic)", "Reveal"));
    await waitFor(() => expect(button("Claude (Anthropic)", "Hide")).toBeTruthy());
    expect(keyField("Claude (Anthropic)")).toMatchObject({ value: MASK, readOnly: true });
  });

  it("turns a revealed key being edited into a typed password that the save sends", async () => {
    const { shell } = mountDialog({ stored: { claude: "sk-ant-stored" }, initialConfig: validConfig() });
    await waitFor(() => expect(button("Claude (Anthropic)", "Reveal").disabled).toBe(false));
    fireEvent.click(button("Claude (Anthropic)", "Reveal"));
    await waitFor(() => expect(keyField("Claude (Anthropic)").value).toBe("sk-ant-stored"));
    fireEvent.change(keyField("Claude (Anthropic)"), { target: { value: "sk-ant-stored2" } });
    expect(keyField("Claude (Anthropic)")).toMatchObject({ value: "sk-ant-stored2", type: "password" });
    expect(button("Claude (Anthropic)", "Reveal")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Use this configuration" }));
    expect(calls(shell, "set_api_keys")).toEqual([{ keysMap: { claude: "sk-ant-stored2" } }]);
  });

  it("asks for a fresh sign-in first when the sign-in is old, and Cancel drops the action", async () => {
    const { shell, auth } = mountDialog({ stored: { claude: "sk-ant-stored" }, status: fresh(301) });
    await waitFor(() => expect(button("Claude (Anthropic)", "Copy").disabled).toBe(false));
    fireEvent.click(button("Claude (Anthropic)", "Copy"));
    const confirmBox = screen.getByRole("dialog", { name: "Confirm it's you" });
    expect(confirmBox.textContent).toContain("Copy claude API key to clipboard");
    fireEvent.click(within(confirmBox).getByRole("button", { name: "Re-authenticate" }));
    expect(auth.signIn).toHaveBeenCalled();
    fireEvent.click(within(confirmBox).getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog", { name: "Confirm it's you" })).toBeNull();
    expect(calls(shell, "get_api_key")).toHaveLength(0);
  });

  it("reveals once a fresh sign-in has come back through the confirmation", async () => {
    const { shell, setStatus } = mountDialog({ stored: { claude: "sk-ant-stored" }, status: fresh(301) });
    await waitFor(() => expect(button("Claude (Anthropic)", "Reveal").disabled).toBe(false));
    fireEvent.click(button("Claude (Anthropic)", "Reveal"));
    expect(screen.getByRole("dialog", { name: "Confirm it's you" }).textContent).toContain("Reveal claude API key");
    expect(calls(shell, "get_api_key")).toHaveLength(0);
    setStatus(fresh(2));
    await waitFor(() => expect(keyField("Claude (Anthropic)").value).toBe("sk-ant-stored"));
    expect(screen.queryByRole("dialog", { name: "Confirm it's you" })).toBeNull();
    expect(calls(shell, "get_api_key")).toHaveLength(1);
  });

  it("copies the stored key, reads Copied for 1.5 s and keeps the mask", async () => {
    const { clipboard } = mountDialog({ stored: { claude: "sk-ant-stored" } });
    await waitFor(() => expect(button("Claude (Anthropic)", "Copy").disabled).toBe(false));
    // The clock moves only when told: however slow the machine, "Copied" cannot time out unseen.
    vi.useFakeTimers();
    // The copy's steps are promises, which the act settles before it returns.
    await act(async () => fireEvent.click(button("Claude (Anthropic)", "Copy")));
    expect(button("Claude (Anthropic)", "Copied")).toBeTruthy();
    expect(clipboard).toEqual(["sk-ant-stored"]);
    expect(keyField("Claude (Anthropic)").value).toBe(MASK);
    await act(async () => vi.advanceTimersByTime(1499));
    expect(button("Claude (Anthropic)", "Copied")).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(1));
    expect(button("Claude (Anthropic)", "Copy")).toBeTruthy();
  });

  it("shows no Copied when the clipboard refuses", async () => {
    const { shell } = mountDialog({ stored: { claude: "sk-ant-stored" } });
    shell.handle("plugin:clipboard|write_text", () => {
      throw "Command plugin:clipboard|write_text not allowed by ACL";
    });
    await waitFor(() => expect(button("Claude (Anthropic)", "Copy").disabled).toBe(false));
    fireEvent.click(button("Claude (Anthropic)", "Copy"));
    await waitFor(() => expect(calls(shell, "plugin:clipboard|write_text")).toHaveLength(1));
    expect(within(row("Claude (Anthropic)")).queryByRole("button", { name: "Copied" })).toBeNull();
  });

  it("deletes a stored key only after a yes, then shows the row empty", async () => {
    const setup = mountDialog({ stored: { groq: "gsk_stored" } });
    await waitFor(() => expect(button("Llama (Groq)", "Delete").disabled).toBe(false));
    setup.confirmAnswers.push(false, true);
    fireEvent.click(button("Llama (Groq)", "Delete"));
    await waitFor(() => expect(setup.questions).toEqual(["Remove stored Llama (Groq) key?"]));
    expect(calls(setup.shell, "set_api_keys")).toHaveLength(0);
    fireEvent.click(button("Llama (Groq)", "Delete"));
    await waitFor(() => expect(keyField("Llama (Groq)").value).toBe(""));
    expect(calls(setup.shell, "set_api_keys")).toEqual([{ keysMap: { groq: "" } }]);
    expect(keyField("Llama (Groq)")).toMatchObject({ type: "password", readOnly: false });
    expect(within(row("Llama (Groq)")).queryByTitle("Key configured")).toBeNull();
    expect(button("Llama (Groq)", "Reveal").disabled).toBe(true);
  });
});
