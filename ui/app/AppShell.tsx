// The signed-in window: header, side panels, transcript and footer around the
// views it hosts. It renders nothing until it holds a request token.
import { lazy, Suspense } from "react";
import { useAuth } from "../lib/auth";
import { openUrl } from "../lib/bridge";
import { ACCOUNTS_PAGE } from "../lib/settings";
import { AuditLog, ObjectiveBar, ParticipantPanel } from "../features/panels";
import { ControlPanel } from "../features/session";
import { ChatStream } from "../features/transcript";
import { ErrorBoundary } from "./ErrorBoundary";
import { useShellState } from "./useShellState";

// A view that fails to render is replaced by a message; the footer's Sign Out
// stays, and the next sign-in renders the views afresh.
const RELOAD_HINT = "Sign out and sign in again to reload the window.";

// The dialog and its drag-and-drop library load when first opened, keeping them
// out of the script the window needs to appear.
const ConfigModal = lazy(() => import("../features/config").then((m) => ({ default: m.ConfigModal })));

export interface AppShellProps {
  /** Successful sign-ins so far; each one asks for the token again. */
  signIns?: number;
}

export function AppShell({ signIns = 0 }: AppShellProps) {
  const { status, signOut } = useAuth();
  const shell = useShellState(status?.state, signIns);
  const { session, config, displayedConfig, token } = shell;

  if (!token) return null;
  const pool = session.pool;
  return (
    <div className="app-layout">
      <ErrorBoundary hint={RELOAD_HINT} resetKey={signIns}>
        <header className="app-header">
          <ObjectiveBar
            gate={session.gateDisplay}
            objective={config?.objective}
            chatTheme={shell.chatTheme}
            onThemeChange={shell.setChatTheme}
          />
        </header>
        <div className="app-main">
          <ParticipantPanel
            actors={shell.actors}
            activeActorId={shell.activeActorId}
            onStatusChange={shell.changeStatus}
            collapsed={shell.participantsCollapsed}
            onToggleCollapsed={shell.toggleParticipants}
            poolEntries={pool}
            auditLog={session.auditLog}
            sessionStatus={shell.clientState ? session.status : undefined}
            sessionStartTime={pool.length > 0 ? pool[0].timestamp : undefined}
            currentRound={session.currentRound}
            maxRounds={session.maxRounds}
            thinkingActorName={shell.thinkingActor}
          />
          <section className="session-area">
            <ChatStream
              config={displayedConfig}
              poolEntries={pool}
              chatTheme={shell.chatTheme}
              sessionRunning={shell.clientState !== null && session.status === "running"}
              thinkingActorName={shell.thinkingActor}
              onHumanSubmit={shell.submitHuman}
            />
          </section>
          {shell.auditCollapsed ? (
            <button
              type="button"
              className="audit-expand-tab"
              title="Show Audit Log"
              onClick={() => shell.setAuditCollapsed(false)}
            >
              <span className="audit-expand-tab-label">Audit Log</span>
            </button>
          ) : (
            <aside className="audit-sidebar">
              <AuditLog records={session.auditLog} onCollapse={() => shell.setAuditCollapsed(true)} />
            </aside>
          )}
        </div>
      </ErrorBoundary>
      <footer className="app-footer">
        <div className="app-footer-row">
          <div className="app-footer-controls">
            <ErrorBoundary hint={RELOAD_HINT} resetKey={signIns}>
              <ControlPanel
                config={displayedConfig}
                clientState={shell.clientState}
                shown={shell.shown}
                onConfigOpen={shell.openDialog}
                onThinkingChange={shell.setThinkingActor}
                authToken={token}
              />
            </ErrorBoundary>
          </div>
          <div className="app-footer-account">
            <button type="button" className="btn-ghost-dark" onClick={() => void openUrl(ACCOUNTS_PAGE)}>
              Account
            </button>
            <button type="button" className="btn-ghost-dark" onClick={() => void signOut()}>
              Sign Out
            </button>
          </div>
        </div>
      </footer>
      {shell.dialogOpen && (
        <ErrorBoundary hint="Close it and try again." onDismiss={shell.closeDialog} className="render-failure-dialog">
          <Suspense fallback={null}>
            <ConfigModal
              initialConfig={config}
              authToken={token}
              onClose={shell.closeDialog}
              onSave={shell.saveConfig}
            />
          </Suspense>
        </ErrorBoundary>
      )}
    </div>
  );
}
