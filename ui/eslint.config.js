import { readdirSync } from "node:fs";
import { join } from "node:path";
import js from "@eslint/js";
import { createTypeScriptImportResolver } from "eslint-import-resolver-typescript";
import importX from "eslint-plugin-import-x";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

const root = import.meta.dirname;

// Every folder under features/ is one feature; a new one is fenced in without touching this file.
const features = readdirSync(join(root, "features"), { withFileTypes: true })
  .filter((entry) => entry.isDirectory())
  .map((entry) => entry.name);

// Dependencies run downwards: app combines features, features use components and lib, and what
// two features share moves down to lib or comes in as props.
const layerZones = [
  ...features.map((feature) => ({
    target: `./features/${feature}`,
    from: "./features",
    except: [`./${feature}`],
    message: "A feature never imports another feature: move what they share to lib/ or pass it in as props.",
  })),
  { target: "./features", from: "./app", message: "Features never import the app that composes them." },
  {
    target: ["./components", "./lib"],
    from: ["./features", "./app"],
    message: "Shared pieces know no feature and no app.",
  },
];

// Text from services and profiles is rendered as text; no code path may hand a string to the HTML parser.
const htmlSink = "Render as text: the UI never hands a string to the HTML parser.";
// Each name is caught written as an identifier (`el.innerHTML`) and as a string (`el["innerHTML"]`).
const named = (node, field, names) => [`${node}[${field}.name=${names}]`, `${node}[${field}.value=${names}]`];
const noHtmlSinks = [
  "JSXAttribute[name.name=/^(dangerouslySetInnerHTML|srcDoc)$/]",
  ...named("Property", "key", "/^(dangerouslySetInnerHTML|srcDoc)$/"),
  ...named("MemberExpression", "property", "/^(innerHTML|outerHTML|srcdoc)$/"),
  ...named(
    "CallExpression > MemberExpression.callee",
    "property",
    "/^(insertAdjacentHTML|createContextualFragment|parseFromString|setHTMLUnsafe)$/",
  ),
  ...named("CallExpression > MemberExpression.callee[object.name='document']", "property", "/^(write|writeln)$/"),
].map((selector) => ({ selector, message: htmlSink }));

export default tseslint.config(
  { ignores: ["dist/**", "node_modules/**"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["**/*.{ts,tsx}"],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    plugins: { "react-hooks": reactHooks, "import-x": importX },
    settings: {
      // Read the imported TypeScript files too, or a cycle through them goes unseen.
      "import-x/extensions": [".ts", ".tsx", ".js"],
      "import-x/parsers": { "@typescript-eslint/parser": [".ts", ".tsx"] },
      "import-x/resolver-next": [createTypeScriptImportResolver({ project: join(root, "tsconfig.json") })],
    },
    rules: {
      // The shell's reactions depend on their order and their inputs: both hooks rules are errors.
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
      "import-x/no-restricted-paths": ["error", { basePath: root, zones: layerZones }],
      "import-x/no-cycle": "error",
      "no-restricted-syntax": ["error", ...noHtmlSinks],
    },
  },
);
