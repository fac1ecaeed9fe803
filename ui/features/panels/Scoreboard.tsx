import { useMemo, useState } from "react";
import type { AuditRecord, PoolEntry } from "../../lib/records";
import type { Actor } from "../../lib/session-config";
import { percent } from "./percent";
import { formatTokenCount } from "./scoreboard";
import { scoreColor, scoreRows, scoreTotals, type ScoreRow } from "./scores";

export interface ScoreboardProps {
  actors: Actor[];
  poolEntries: PoolEntry[];
  auditLog: AuditRecord[];
  running: boolean;
  elapsed: string;
  currentRound: number;
  maxRounds: number;
  thinkingActorName: string | null;
}

function RowStats({ row }: { row: ScoreRow }) {
  const confidence = row.consensusConfidence;
  const cbrp = row.cbrpScore;
  return (
    <span className="scoreboard-row-stats">
      <span>{formatTokenCount(row.tokens)}</span>
      <span className={row.flags > 0 ? "scoreboard-flags" : "scoreboard-flags-none"}>{row.flags}F</span>
      {confidence !== undefined && (
        <span
          className="scoreboard-confidence"
          title={`Consensus: ${percent(confidence)}%`}
          style={{ color: scoreColor(confidence) }}
        >
          {percent(confidence)}%
        </span>
      )}
      {cbrp !== undefined && (
        <span
          className="scoreboard-dot"
          role="img"
          title={`CBRP: ${percent(cbrp)}%${row.cbrpBias ? " — bias detected" : ""}`}
          aria-label={`CBRP: ${percent(cbrp)}%${row.cbrpBias ? " — bias detected" : ""}`}
          style={{ background: row.cbrpBias ? "#E53E3E" : scoreColor(cbrp) }}
        />
      )}
    </span>
  );
}

export function Scoreboard(props: ScoreboardProps) {
  const [open, setOpen] = useState(true);
  const { actors, poolEntries, auditLog } = props;
  // Walks the whole pool and log: not again for the clock's tick or the thinking row.
  const { rows, totals } = useMemo(() => {
    const rows = scoreRows(actors, poolEntries, auditLog);
    return { rows, totals: scoreTotals(rows, poolEntries, auditLog) };
  }, [actors, poolEntries, auditLog]);

  return (
    <section className="scoreboard" aria-label="Scoreboard">
      <button type="button" className="scoreboard-toggle" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <span>Scoreboard</span>
        <span aria-hidden="true">{open ? "▾" : "▸"}</span>
      </button>
      {open && (
        <div className="scoreboard-body">
          <div className="scoreboard-round">
            <span>
              Round {props.currentRound} of {props.maxRounds}
            </span>
            {props.running && <span>⏱ {props.elapsed}</span>}
          </div>
          <div className="scoreboard-box">
            <div className="scoreboard-line">
              <span>Contributions</span>
              <span>{totals.contributions}</span>
            </div>
            <div className="scoreboard-line">
              <span>VESK / MPG Flags</span>
              <span>
                {totals.veskFlags} / {totals.mpgFlags}
              </span>
            </div>
            <div className="scoreboard-line">
              <span>Injections</span>
              <span>{totals.injections}</span>
            </div>
            {totals.consensus && (
              <div className="scoreboard-line scoreboard-consensus">
                <span>Consensus</span>
                <span style={{ color: scoreColor(totals.consensus.mean) }}>
                  {percent(totals.consensus.mean)}% ({totals.consensus.count}/{rows.length})
                </span>
              </div>
            )}
            <div className="scoreboard-line">
              <span>Tokens</span>
              <span>
                {formatTokenCount(totals.tokens)} ~${totals.cost.toFixed(2)}
              </span>
            </div>
          </div>
          {props.thinkingActorName && (
            <div className="scoreboard-generating">● {props.thinkingActorName} generating...</div>
          )}
          {rows.length > 0 && (
            <div className="scoreboard-box">
              {rows.map((row, i) => (
                <div className="scoreboard-row" key={`${i}:${row.actor.id}`}>
                  <span className="scoreboard-row-name">
                    <span className="scoreboard-dot" style={{ background: row.color }} />
                    <span className="scoreboard-name">{row.actor.name}</span>
                  </span>
                  <RowStats row={row} />
                </div>
              ))}
            </div>
          )}
        </div>
      )}
    </section>
  );
}
