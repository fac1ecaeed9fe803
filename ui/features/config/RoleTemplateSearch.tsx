import { useRef, useState } from "react";
import { type RoleTemplate, matchRoleTemplates, text } from "./role-templates";
import { useOutsidePress } from "./useOutsidePress";

interface RoleTemplateSearchProps {
  templates: readonly RoleTemplate[];
  onApply: (template: RoleTemplate) => void;
}

export function RoleTemplateSearch({ templates, onApply }: RoleTemplateSearchProps) {
  const [search, setSearch] = useState("");
  const [open, setOpen] = useState(false);
  const block = useRef<HTMLDivElement>(null);
  useOutsidePress(block, () => setOpen(false));
  const matches = open ? matchRoleTemplates(templates, search) : [];
  const apply = (template: RoleTemplate) => {
    onApply(template);
    setSearch("");
    setOpen(false);
  };
  return (
    <div className="role-template-search" ref={block}>
      <input
        type="text"
        className="role-search-input role-search-full"
        placeholder="Search role templates (e.g. CISO, auditor, compliance, risk...)"
        aria-label="Search role templates"
        value={search}
        onChange={(e) => {
          setSearch(e.target.value);
          setOpen(e.target.value.trim() !== "");
        }}
        onFocus={() => {
          if (search.trim() !== "") setOpen(true);
        }}
      />
      {open && search.trim() !== "" && (
        <div className="role-template-dropdown" role="listbox" aria-label="Role templates">
          {matches.map((t, i) => (
            <div
              key={`${String(t.id)}-${i}`}
              className="role-template-option"
              role="option"
              aria-selected="false"
              onClick={() => apply(t)}
            >
              <span className="role-template-category">[{text(t.category)}]</span>{" "}
              <span className="role-template-name">{text(t.name)}</span>
              {text(t.description) !== "" && <span className="role-template-desc"> — {text(t.description)}</span>}
            </div>
          ))}
          {matches.length === 0 && <div className="role-template-option role-template-empty">No matching roles</div>}
        </div>
      )}
    </div>
  );
}
