import { useState } from "react";

interface AddRowProps {
  placeholder: string;
  buttonLabel: string;
  onAdd: (text: string) => void;
}

// Enter adds while the field holds text; an empty field lets Enter submit the dialog.
export function AddRow({ placeholder, buttonLabel, onAdd }: AddRowProps) {
  const [text, setText] = useState("");
  const add = () => {
    if (text.trim() === "") return;
    onAdd(text.trim());
    setText("");
  };
  return (
    <div className="ground-rules-add">
      <input
        type="text"
        value={text}
        placeholder={placeholder}
        aria-label={placeholder}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && text.trim() !== "") {
            e.preventDefault();
            add();
          }
        }}
      />
      <button type="button" onClick={add}>
        {buttonLabel}
      </button>
    </div>
  );
}
