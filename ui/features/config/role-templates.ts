// Role templates of the hosted data project: one read per opening of the
// dialog, searched locally.
import { ACTOR_ROLES, type ActorDraft } from "../../lib/session-config";
import { BACKEND_ANON_KEY, BACKEND_PROJECT_BASE } from "../../lib/settings";

export interface RoleTemplate {
  id?: unknown;
  name?: unknown;
  category?: unknown;
  role?: unknown;
  system_prompt?: unknown;
  description?: unknown;
  tags?: unknown;
}

export const MAX_TEMPLATE_MATCHES = 15;

const QUERY = new URLSearchParams({
  select: "id,name,category,role,system_prompt,description,tags",
  order: "category,name",
}).toString();

/** The templates in the order received; any failure gives none. */
export async function fetchRoleTemplates(): Promise<RoleTemplate[]> {
  try {
    const response = await fetch(`${BACKEND_PROJECT_BASE}/rest/v1/role_templates?${QUERY}`, {
      method: "GET",
      headers: { apikey: BACKEND_ANON_KEY, "Content-Type": "application/json" },
    });
    const body: unknown = await response.json();
    if (!Array.isArray(body)) return [];
    return body.filter((row): row is RoleTemplate => typeof row === "object" && row !== null);
  } catch {
    return [];
  }
}

export const text = (value: unknown): string => (typeof value === "string" ? value : "");

function tags(template: RoleTemplate): string[] {
  return Array.isArray(template.tags) ? template.tags.filter((t): t is string => typeof t === "string") : [];
}

/** Templates whose name, category, description or a tag holds the typed text; at most 15. */
export function matchRoleTemplates(templates: readonly RoleTemplate[], search: string): RoleTemplate[] {
  if (search.trim() === "") return [];
  const needle = search.toLowerCase();
  const holds = (value: string) => value.toLowerCase().includes(needle);
  return templates
    .filter((t) => holds(text(t.name)) || holds(text(t.category)) || holds(text(t.description)) || tags(t).some(holds))
    .slice(0, MAX_TEMPLATE_MATCHES);
}

/**
 * What applying a template sets in the draft: its name, its prompt (an empty
 * one too) and its role when the catalogue holds it in any letter case; a role
 * outside the catalogue leaves the draft's role as it is.
 */
export function templateFields(template: RoleTemplate): ActorDraft {
  const wanted = text(template.role).toLowerCase();
  const role = ACTOR_ROLES.find((r) => r === wanted);
  return {
    name: text(template.name),
    ...(role ? { role } : {}),
    systemPrompt: text(template.system_prompt),
  };
}
