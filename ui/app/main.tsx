import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./main.css";

function Placeholder() {
  return <main className="placeholder">Parleywick</main>;
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Placeholder />
  </StrictMode>,
);
