import type { CostEstimate as Estimate } from "./estimate";

export function CostEstimate({ estimate }: { estimate: Estimate }) {
  return (
    <div className="token-estimate">
      <div className="token-estimate-summary">{estimate.summary}</div>
      <table>
        <thead>
          <tr>
            <th className="token-estimate-actor">Actor</th>
            <th className="token-estimate-cost">Est. Cost</th>
          </tr>
        </thead>
        <tbody>
          {estimate.rows.map((row, i) => (
            <tr key={i}>
              <td className="token-estimate-actor">
                {row.label} <span className="token-estimate-model">({row.model})</span>
              </td>
              <td className="token-estimate-cost">{row.cost}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <div className="token-estimate-note">Ensure your API keys have sufficient quota.</div>
    </div>
  );
}
