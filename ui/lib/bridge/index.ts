// One typed function per native command: the rest of the page never writes a
// command's name or its argument keys.
import { invoke } from "./shell";

export { confirm, listen, openUrl, saveDialog, type SaveDialogOptions, type Unlisten } from "./shell";
export { writeClipboard } from "./shell";

export interface ChatMessage {
  role: string;
  content: string;
}

export interface LlmResult {
  text: string;
  prompt_tokens: number;
  completion_tokens: number;
  total_tokens: number;
}

export type SignInState = "signed_out" | "authenticated" | "locked";

export interface AuthStatus {
  state: SignInState;
  profile: string;
  is_nonprod: boolean;
  authenticated_since_secs_ago?: number;
  current_state_since_secs_ago?: number;
}

export interface LlmRequest {
  model: string;
  systemPrompt: string;
  messages: ChatMessage[];
  /** An actor's own key for this provider; absent or null uses the stored key. */
  apiKeyOverride?: string | null;
}

export interface CompatibleLlmRequest extends LlmRequest {
  provider: string;
  baseUrl: string;
}

export const callClaude = (request: LlmRequest) => invoke<LlmResult>("call_claude", request);
export const callOpenai = (request: LlmRequest) => invoke<LlmResult>("call_openai", request);
export const callGemini = (request: LlmRequest) => invoke<LlmResult>("call_gemini", request);
export const callOpenaiCompatible = (request: CompatibleLlmRequest) =>
  invoke<LlmResult>("call_openai_compatible", request);

export const getApiKey = (provider: string) => invoke<string | null>("get_api_key", { provider });
export const getApiKeyStatus = () => invoke<Record<string, boolean>>("get_api_key_status");
export const setApiKeys = (keysMap: Record<string, string>) => invoke<null>("set_api_keys", { keysMap });

export const loadSessionConfig = () => invoke<unknown>("load_session_config");
export const saveSessionConfig = (config: unknown) => invoke<null>("save_session_config", { config });
export const writeExportFile = (path: string, content: string) => invoke<null>("write_export_file", { path, content });
export const writeExportBinary = (path: string, base64Content: string) =>
  invoke<null>("write_export_binary", { path, base64Content });

export const authSignIn = (token: string) => invoke<null>("auth_sign_in", { token });
export const authSignOut = () => invoke<null>("auth_sign_out");
export const authStatus = () => invoke<AuthStatus>("auth_status");
export const authRecordInputActivity = () => invoke<null>("auth_record_input_activity");
export const authGetTokenForRequest = () => invoke<string | null>("auth_get_token_for_request");
export const authSetSessionActive = (active: boolean) => invoke<null>("auth_set_session_active", { active });
