import { memo, useMemo } from "react";
import type { AuditRecord } from "../../lib/records";
import { formatTimestamp } from "../../lib/time";
import { VirtualList } from "../../components/VirtualList";
import { auditLabel, isHiddenAuditRecord, rewriteVeskDetail } from "./audit";
import "./AuditLog.css";

export interface AuditLogProps {
  records?: AuditRecord[];
  onCollapse?: () => void;
}

interface RowProps {
  timestamp: unknown;
  event: unknown;
  detail: unknown;
}

// Props are the record's shown fields, so a refresh that brings the same
// records as new objects re-renders none of them.
const AuditRow = memo(function AuditRow({ timestamp, event, detail }: RowProps) {
  const time = formatTimestamp(timestamp);
  return (
    <div className="audit-record">
      <div className="audit-record-top">
        <span className="audit-badge">{auditLabel(event)}</span>
        <span className="audit-sep"> — </span>
        <span className="audit-detail">{typeof detail === "string" ? rewriteVeskDetail(detail) : ""}</span>
      </div>
      {time && <div className="audit-time">{time}</div>}
    </div>
  );
});

// Two short lines; rows are measured once shown.
const RECORD_HEIGHT = 40;

export function AuditLog({ records = [], onCollapse }: AuditLogProps) {
  const listed = useMemo(() => records.filter((record) => record && !isHiddenAuditRecord(record)), [records]);
  return (
    <div className="audit-log">
      <div className="audit-log-header">
        <h2>Audit Log</h2>
        <span className="audit-log-count">{records.length}</span>
        {onCollapse && (
          <button type="button" className="audit-log-collapse" aria-label="Collapse" onClick={onCollapse}>
            −
          </button>
        )}
      </div>
      <VirtualList
        className="audit-log-stream"
        role="log"
        aria-label="Audit records"
        count={listed.length}
        estimateSize={RECORD_HEIGHT}
        endKey={records.length}
        renderRow={(i) => (
          <AuditRow timestamp={listed[i].timestamp} event={listed[i].event} detail={listed[i].detail} />
        )}
      >
        {records.length === 0 && <div className="audit-log-empty">No events yet.</div>}
      </VirtualList>
    </div>
  );
}
