// @vitest-environment node
import { ESLint } from "eslint";
import { beforeAll, describe, expect, it } from "vitest";

const eslint = new ESLint({ cwd: import.meta.dirname });
// A cold start loads the parsers, plugins and the TypeScript resolver: seconds on
// a loaded machine, past a test's default time.
const COLD_START_MS = 120_000;

async function sinksIn(code: string): Promise<number> {
  const [result] = await eslint.lintText(code, { filePath: "features/transcript/sink-probe.tsx" });
  return result.messages.filter((m) => m.ruleId === "no-restricted-syntax").length;
}

describe("lint forbids handing text to the HTML parser", { timeout: 30_000 }, () => {
  beforeAll(() => sinksIn("export {};\n"), COLD_START_MS);

  it.each([
    "export const a = <div dangerouslySetInnerHTML={{ __html: s }} />;",
    'export const a = <div {...{ "dangerouslySetInnerHTML": { __html: s } }} />;',
    "export const a = <div {...{ ['dangerouslySetInnerHTML']: { __html: s } }} />;",
    "export const a = <iframe srcDoc={s} />;",
    "el.innerHTML = s;",
    'el["outerHTML"] = s;',
    "frame.srcdoc = s;",
    "el.insertAdjacentHTML('beforeend', s);",
    'el["insertAdjacentHTML"]("beforeend", s);',
    "document.createRange().createContextualFragment(s);",
    "new DOMParser().parseFromString(s, 'text/html');",
    "el.setHTMLUnsafe(s);",
    "document.write(s);",
    'document["writeln"](s);',
  ])("%s", async (line) => {
    expect(
      await sinksIn(
        `declare const s: string;\ndeclare const el: HTMLElement;\ndeclare const frame: HTMLIFrameElement;\n${line}\n`,
      ),
    ).toBe(1);
  });

  it("lets text through as text", async () => {
    const code = `declare const s: string;\ndeclare const el: HTMLElement;\nel.textContent = s;\nexport const a = <p title={s}>{s}</p>;\nprocess.stdout.write(s);\n`;
    expect(await sinksIn(code)).toBe(0);
  });
});
