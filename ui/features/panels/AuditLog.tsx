import { memo } from "react";
import type { AuditRecord } from "../../lib/records";
import { runsOf, sameRun } from "../../lib/chunks";
import { formatTimestamp } from "../../lib/time";
import { useScrollToBottom } from "../../lib/use-scroll-to-bottom";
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

const sameRecord = (a: AuditRecord, b: AuditRecord): boolean =>
  a === b || (!!a && !!b && a.timestamp === b.timestamp && a.event === b.event && a.detail === b.detail);

const RecordRun = memo(
  function RecordRun({ records, start }: { records: AuditRecord[]; start: number }) {
    return (
      <div className="audit-run">
        {records.map((record, i) =>
          record && !isHiddenAuditRecord(record) ? (
            <AuditRow key={start + i} timestamp={record.timestamp} event={record.event} detail={record.detail} />
          ) : null,
        )}
      </div>
    );
  },
  (a, b) => a.start === b.start && sameRun(a.records, b.records, sameRecord),
);

export function AuditLog({ records = [], onCollapse }: AuditLogProps) {
  const streamRef = useScrollToBottom<HTMLDivElement>(records.length);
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
      <div className="audit-log-stream" ref={streamRef} role="log" aria-label="Audit records">
        {records.length === 0 ? (
          <div className="audit-log-empty">No events yet.</div>
        ) : (
          runsOf(records).map((run) => <RecordRun key={run.start} records={run.items} start={run.start} />)
        )}
      </div>
    </div>
  );
}
