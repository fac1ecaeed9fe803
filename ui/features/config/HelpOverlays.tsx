import { type ReactNode, useId, useRef } from "react";
import { DEFAULTS_HELP } from "./help-texts";
import { useModalFocus } from "./useModalFocus";

export function HelpButton({ title, onClick }: { title: string; onClick: () => void }) {
  return (
    <button type="button" className="config-help-btn" title={title} aria-label={title} onClick={onClick}>
      (i)
    </button>
  );
}

interface HelpOverlayProps {
  title: string;
  onClose: () => void;
  children: ReactNode;
}

// Closes on its button, a click on the backdrop, or Escape while the focus is inside.
function HelpOverlay({ title, onClose, children }: HelpOverlayProps) {
  const titleId = useId();
  const box = useRef<HTMLDivElement>(null);
  useModalFocus(box);
  return (
    <div
      className="config-help-overlay"
      role="dialog"
      aria-modal="true"
      aria-labelledby={titleId}
      onClick={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.stopPropagation();
          onClose();
        }
      }}
    >
      <div className="config-help-modal" ref={box} tabIndex={-1}>
        <div className="config-help-header">
          <h3 id={titleId}>{title}</h3>
          <button type="button" className="config-help-close" aria-label="Close" onClick={onClose}>
            ×
          </button>
        </div>
        <dl className="config-help-list">{children}</dl>
      </div>
    </div>
  );
}

function Lead({ name, text }: { name: string; text: string }) {
  return (
    <div>
      <strong>{name}</strong>
      {text}
    </div>
  );
}

export function ActorHelpOverlay({ onClose }: { onClose: () => void }) {
  return (
    <HelpOverlay title="Actors — Setup Guide" onClose={onClose}>
      <dt>Seat Order</dt>
      <dd>
        Drag actors to set speaking order. The moderator typically sits in Seat 0. Actors speak in seat order during
        each round.
      </dd>
      <dt>Name</dt>
      <dd>
        Display name for this actor in the session transcript and pool. Use a descriptive name that reflects the role
        (e.g. &quot;CISO&quot;, &quot;Financial Analyst&quot;, &quot;Program Manager&quot;).
      </dd>
      <dt>Provider &amp; Model</dt>
      <dd>
        Select the LLM provider and model for this actor. Each actor can use a different provider. The desktop client
        resolves the provider endpoints and makes the calls locally using your API keys — your keys never leave your
        machine except to reach their provider.
      </dd>
      <dt>API Key</dt>
      <dd>
        Optional per-actor API key override. Leave blank to use the app-level key for that provider. Useful when
        different actors should bill to different accounts.
      </dd>
      <dt>Role</dt>
      <dd>
        <Lead
          name="Moderator"
          text=" — session arbiter, issues directives, manages consensus polls. One per session."
        />
        <Lead name="Deliberator" text=" — primary contributors who evaluate and debate the objective." />
        <Lead name="Critic" text=" — designated skeptic who stress-tests proposals." />
        <Lead name="Synthesizer" text=" — connects positions and identifies common ground." />
        <Lead name="Reporter" text=" — provides data and analysis without advocating positions." />
        <Lead name="Observer" text=" — watches but does not contribute." />
      </dd>
      <dt>Starting Status</dt>
      <dd>
        <Lead name="Active" text=" — participates normally." />
        <Lead name="Muted" text=" — can see the pool but cannot contribute until unmuted." />
        <Lead name="Deafened" text=" — cannot see the pool or contribute. Useful for blind evaluation setups." />
      </dd>
      <dt>Color</dt>
      <dd>Unique color for this actor in the transcript and scoreboard. Avoid duplicates for visual clarity.</dd>
      <dt>Voting Member / Point of Information</dt>
      <dd>
        Voting members participate in consensus signals. Actors who can raise Points of Information may interject
        procedural questions during Roberts Rules sessions.
      </dd>
      <dt>Role Templates</dt>
      <dd>
        The search box above the system prompt field searches across 180+ expert profiles organized by category
        (Executive Leadership, Cloud &amp; Infrastructure, Finance, Legal, HR, Risk Management, Compliance, etc.).
        Selecting a template populates the name, role, and system prompt automatically.
      </dd>
      <dt>System Prompt (minimum 200 characters)</dt>
      <dd>
        Every non-human actor needs a detailed system prompt that defines their expertise and perspective. Thin prompts
        produce generic, low-value contributions. A strong prompt includes:
        <ul>
          <li>
            <strong>Domain expertise</strong> — years of experience, specific disciplines, certifications
          </li>
          <li>
            <strong>Decision frameworks</strong> — how they evaluate proposals, what methodologies they reference
          </li>
          <li>
            <strong>Push-back behaviors</strong> — what they challenge, what red flags they watch for
          </li>
          <li>
            <strong>Communication style</strong> — how they ground positions, what evidence they demand
          </li>
        </ul>
        Use the role template search to browse 180+ pre-built expert profiles, or write your own (200+ characters
        required).
      </dd>
    </HelpOverlay>
  );
}

export function DefaultsHelpOverlay({ onClose }: { onClose: () => void }) {
  return (
    <HelpOverlay title="Session Defaults — Field Descriptions" onClose={onClose}>
      {DEFAULTS_HELP.map(([term, text]) => (
        <div key={term} className="config-help-entry">
          <dt>{term}</dt>
          <dd>{text}</dd>
        </div>
      ))}
    </HelpOverlay>
  );
}
