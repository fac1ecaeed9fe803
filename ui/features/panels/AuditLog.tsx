import type { AuditRecord } from "../../lib/records";

export interface AuditLogProps {
  records?: AuditRecord[];
  onCollapse?: () => void;
}

// Placeholder until the audit log is built.
export function AuditLog(_props: AuditLogProps) {
  return <div className="audit-log" />;
}
