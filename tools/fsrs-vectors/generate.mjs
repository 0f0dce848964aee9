// Regenerates the FSRS-6 reference vectors that the scheduler tests compare against:
//   cd tools/fsrs-vectors && npm ci && node generate.mjs > ../../packages/pellum/src/srs/testdata/fsrs_vectors.json
// The reference is ts-fsrs's FSRSAlgorithm (64-bit arithmetic); our scheduler works
// in 32-bit floats, so the tests compare with a relative tolerance.
import { FSRSAlgorithm, generatorParameters, default_w } from 'ts-fsrs';

// A trained-looking parameter list (inside the published bounds) with a non-default decay.
const trained = [
  0.35, 1.05, 3.1, 12.4, 5.9, 0.62, 2.4, 0.012, 1.55, 0.21, 1.02, 1.7, 0.09, 0.31,
  1.4, 0.45, 2.2, 0.61, 0.12, 0.08, 0.2,
];

const sets = { default: [...default_w], trained };
const grades = [1, 2, 3, 4];
const names = ['again', 'hard', 'good', 'easy'];

function algorithm(w, retention) {
  return new FSRSAlgorithm(generatorParameters({ w, request_retention: retention, enable_fuzz: false }));
}

function nextStates(alg, state, t) {
  const out = {};
  for (const g of grades) {
    const s = alg.next_state(state, t, g);
    out[names[g - 1]] = { stability: s.stability, difficulty: s.difficulty, interval: s.stability * alg.interval_modifier };
  }
  return out;
}

const states = [];
function record(label, set, retention, state, t) {
  const alg = algorithm(sets[set], retention);
  const next = nextStates(alg, state, t);
  states.push({ label, params: set, retention, state, elapsed_days: t, next });
  return next;
}

// A review history walked step by step: each step grades the state the previous step chose.
function walk(label, set, steps) {
  let state = null;
  for (const [i, [t, rating]] of steps.entries()) {
    const next = record(`${label} step ${i}`, set, 0.9, state, t);
    const chosen = next[names[rating - 1]];
    state = { stability: chosen.stability, difficulty: chosen.difficulty };
  }
}

for (const set of Object.keys(sets)) {
  record('new card', set, 0.9, null, 0);
  record('new card, elapsed days ignored', set, 0.9, null, 7);
  // new -> good the same day -> good -> good -> lapse -> relearn -> recall
  walk(`history ${set}`, set, [[0, 3], [0, 3], [2, 3], [6, 3], [20, 1], [0, 1], [1, 3], [4, 3], [12, 4]]);
  record('recall of a mature card', set, 0.9, { stability: 100, difficulty: 5 }, 365);
  record('recall long overdue', set, 0.9, { stability: 3, difficulty: 7.5 }, 90);
  record('lapse of a mature card', set, 0.9, { stability: 250, difficulty: 8 }, 200);
  record('same-day review', set, 0.9, { stability: 4.5, difficulty: 6 }, 0);
  record('same-day review, low stability', set, 0.9, { stability: 0.3, difficulty: 9 }, 0);
  record('easiest card', set, 0.9, { stability: 20, difficulty: 1 }, 15);
  record('hardest card', set, 0.9, { stability: 20, difficulty: 10 }, 15);
  record('early review', set, 0.9, { stability: 30, difficulty: 4 }, 1);
  record('desired retention 0.8', set, 0.8, { stability: 10, difficulty: 5 }, 10);
}

const retrievability = [];
for (const decay of [0.1542, 0.2, 0.5]) {
  for (const [stability, t] of [[1, 0], [1, 1], [2.3065, 1], [10, 10], [10, 3.5], [0.5, 30], [365, 1000]]) {
    const alg = algorithm([...default_w.slice(0, 20), decay], 0.9);
    retrievability.push({ decay, stability, elapsed_days: t, retrievability: alg.forgetting_curve(t, stability) });
  }
}

// Random histories: random weights inside the published bounds, random states down to
// the smallest stability, random elapsed days and ratings (seeded, so the file is stable).
const bounds = [
  [0.001, 100], [0.001, 100], [0.001, 100], [0.001, 100], [1, 10], [0.001, 4], [0.001, 4], [0.001, 0.75],
  [0, 4.5], [0, 0.8], [0.001, 3.5], [0.001, 5], [0.001, 0.25], [0.001, 0.9], [0, 4], [0, 1],
  [1, 6], [0, 2], [0, 2], [0.01, 0.8], [0.1, 0.8],
];
let seed = 20261215;
function random() {
  // mulberry32
  seed = (seed + 0x6d2b79f5) | 0;
  let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const f32 = Math.fround;
const random_cases = [];
for (let i = 0; i < 400; i++) {
  const w = bounds.map(([lo, hi]) => f32(lo + (hi - lo) * random()));
  const alg = algorithm(w, 0.9);
  // Stabilities spread over six decades, from the smallest the model keeps.
  const stability = f32(0.001 * Math.pow(10, 6 * random()));
  const difficulty = f32(1 + 9 * random());
  const t = random() < 0.2 ? 0 : Math.floor(Math.pow(400, random()));
  const rating = 1 + Math.floor(4 * random());
  const next = alg.next_state({ stability, difficulty }, t, rating);
  random_cases.push({ w, state: { stability, difficulty }, elapsed_days: t, rating, next: { stability: next.stability, difficulty: next.difficulty } });
}

process.stdout.write(JSON.stringify({ generator: 'ts-fsrs 5.4.2', parameters: sets, states, retrievability, random: random_cases }, null, 1) + '\n');
