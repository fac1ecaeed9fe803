import { AddRow } from "./AddRow";
import { EditableTextList } from "./sortable";

interface ObjectiveSectionProps {
  statement: string;
  criteria: string[];
  onStatementChange: (statement: string) => void;
  onCriteriaChange: (criteria: string[]) => void;
}

export function ObjectiveSection({ statement, criteria, onStatementChange, onCriteriaChange }: ObjectiveSectionProps) {
  return (
    <fieldset>
      <legend>Objective</legend>
      <label>
        Statement
        <input
          type="text"
          value={statement}
          placeholder="Session objective statement"
          onChange={(e) => onStatementChange(e.target.value)}
        />
      </label>
      <div className="ground-rules-label">Success Criteria</div>
      {criteria.length > 0 && (
        <EditableTextList
          prefix="criterion"
          items={criteria}
          numbered
          promptText="Edit criterion:"
          onChange={onCriteriaChange}
          className="ground-rules-list"
        />
      )}
      <AddRow
        placeholder="Add a success criterion..."
        buttonLabel="+ Add criterion"
        onAdd={(text) => onCriteriaChange([...criteria, text])}
      />
    </fieldset>
  );
}
