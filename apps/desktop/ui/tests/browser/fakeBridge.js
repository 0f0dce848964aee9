// A scripted stand-in for the desktop window's message handler, installed before
// the page's own scripts run. Every posted message is recorded in window.__calls;
// commands answer from the scenario's table ({error: text} and nothing else fails the
// call, so a record with an `error` field, a dictionary status, is an answer; {sequence:
// [a, b, ...]} answers a, then b, ..., repeating the last).
// Replies and events are sent the way the shell sends them: a reply as the JSON text of
// {ok, value | error}, an event by window.__kelva.emit(name, payload).
// `handlers` (name -> function of the arguments) answer before the table; a handler
// that throws fails the call with the thrown text.
window.__installFakeBridge = (scenario, handlers = {}) => {
  const calls = [];
  window.__calls = calls;
  const answers = scenario.commands || {};
  window.webkit = {
    messageHandlers: {
      kelva: {
        // The page posts each message as its JSON text, as the shell expects.
        postMessage(message) {
          const parsed = typeof message === 'string' ? JSON.parse(message) : message;
          return Promise.resolve(this.reply(parsed)).then((reply) => JSON.stringify(reply));
        },
        reply(message) {
          calls.push(message);
          if (message.type === 'menu') return Promise.resolve({ ok: true, value: scenario.menu ?? null });
          const name = message.command;
          // A stateful fake installed by a test answers first; undefined falls through.
          const scripted = window.__fakeCommand?.(name, message.args ?? {});
          if (scripted !== undefined) return scripted;
          if (name in handlers) {
            try {
              // Copies both ways, as the real channel's JSON does.
              const value = handlers[name](structuredClone(message.args ?? {}));
              return Promise.resolve({ ok: true, value: value === undefined ? null : structuredClone(value) });
            } catch (error) {
              return Promise.resolve({ ok: false, error: String(error) });
            }
          }
          if (!(name in answers)) return Promise.resolve({ ok: false, error: `Command ${name} not found` });
          let answer = answers[name];
          if (answer && typeof answer === 'object' && Array.isArray(answer.sequence)) {
            answer = answer.sequence.length > 1 ? answer.sequence.shift() : answer.sequence[0];
          }
          if (answer && typeof answer === 'object' && 'pending' in answer) return new Promise(() => {});
          const failure = answer && typeof answer === 'object' && Object.keys(answer).length === 1 && 'error' in answer;
          if (failure) {
            return Promise.resolve({ ok: false, error: answer.error });
          }
          return Promise.resolve({ ok: true, value: answer });
        },
      },
    },
  };
  window.__copied = [];
  Object.defineProperty(navigator, 'clipboard', {
    value: {
      writeText: (text) => {
        window.__copied.push(text);
        return Promise.resolve();
      },
    },
  });
  localStorage.clear();
  for (const [key, value] of Object.entries(scenario.storage || {})) localStorage.setItem(key, value);
};
