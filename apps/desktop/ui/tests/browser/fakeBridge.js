// A scripted stand-in for the desktop window's message handler, installed before
// the page's own scripts run. Every posted message is recorded in window.__calls;
// commands answer from the scenario's table ({error: text} fails the call).
// Events are sent the way the shell sends them: window.__kelva.emit(name, payload).
window.__installFakeBridge = (scenario) => {
  const calls = [];
  window.__calls = calls;
  const answers = scenario.commands || {};
  window.webkit = {
    messageHandlers: {
      kelva: {
        postMessage(message) {
          calls.push(message);
          if (message.type === 'menu') return Promise.resolve({ ok: true, value: scenario.menu ?? null });
          const name = message.command;
          // A stateful fake installed by a test answers first; undefined falls through.
          const scripted = window.__fakeCommand?.(name, message.args ?? {});
          if (scripted !== undefined) return scripted;
          if (!(name in answers)) return Promise.resolve({ ok: false, error: `Command ${name} not found` });
          const answer = answers[name];
          if (answer && typeof answer === 'object' && 'pending' in answer) return new Promise(() => {});
          if (answer && typeof answer === 'object' && 'error' in answer) {
            return Promise.resolve({ ok: false, error: answer.error });
          }
          return Promise.resolve({ ok: true, value: answer });
        },
      },
    },
  };
  window.__copied = [];
  Object.defineProperty(navigator, 'clipboard', {
    value: { writeText: (text) => (window.__copied.push(text), Promise.resolve()) },
  });
  localStorage.clear();
  for (const [key, value] of Object.entries(scenario.storage || {})) localStorage.setItem(key, value);
};
