// Runs the scenario fuzzer (build/corvane_fuzz) on every core and shrinks
// each failure to a replayable case.
//
//   npm run fuzz -- --seconds N     run for N seconds (default 60) from a fresh
//                                   random first seed, printed so the run repeats
//   npm run fuzz -- --seeds N       run seeds 1..N (a fixed set, as CI does)
//
// Options: --jobs J (default: every core), --first S, --build-dir DIR
// (default CORVANE_BUILD_DIR or build/; build/ is built first unless
// --no-build), --out DIR for the shrunk cases (default test/fuzz/failures/),
// --on NAME to turn on a switch of test/fuzz/Switches.h (repeatable).
// Prints the scenarios run and their rate; exits 1 on any failure.
'use strict';

const { spawn, spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

const root = path.resolve(__dirname, '..');

function parseArgs(argv) {
  const options = { seconds: null, seeds: null, jobs: null, first: null, buildDir: null, out: null, on: [], build: true };
  const number = (flag, value) => {
    const n = Number(value);
    if (value === undefined || !Number.isFinite(n) || n < 0) usage(`${flag} needs a number`);
    return n;
  };
  for (let i = 0; i < argv.length; i++) {
    const flag = argv[i];
    switch (flag) {
      case '--seconds': options.seconds = number(flag, argv[++i]); break;
      case '--seeds': options.seeds = Math.floor(number(flag, argv[++i])); break;
      case '--jobs': options.jobs = Math.max(1, Math.floor(number(flag, argv[++i]))); break;
      case '--first': options.first = Math.floor(number(flag, argv[++i])); break;
      case '--build-dir': options.buildDir = argv[++i]; break;
      case '--out': options.out = argv[++i]; break;
      case '--on': options.on.push(argv[++i]); break;
      case '--no-build': options.build = false; break;
      default: usage(`unknown option ${flag}`);
    }
  }
  if (options.seconds === null && options.seeds === null) options.seconds = 60;
  if (options.seconds !== null && options.seeds !== null) usage('give --seconds or --seeds, not both');
  return options;
}

function usage(why) {
  console.error(`fuzz: ${why}\nusage: npm run fuzz -- [--seconds N | --seeds N] [--jobs J] [--first S] ` +
    '[--build-dir DIR] [--no-build] [--out DIR] [--on SWITCH]');
  process.exit(2);
}

const options = parseArgs(process.argv.slice(2));
const defaultBuild = path.join(root, 'build');
const buildDir = path.resolve(options.buildDir || process.env.CORVANE_BUILD_DIR || defaultBuild);
if (options.build && buildDir === defaultBuild) {
  execFileSync(process.execPath, [path.join(__dirname, 'build.js'), '--tests'], { stdio: 'inherit' });
}
const binary = path.join(buildDir, 'corvane_fuzz');
if (!fs.existsSync(binary)) {
  console.error(`fuzz: ${binary} is missing; build it with the tests first (node scripts/build.js --tests)`);
  process.exit(2);
}
const jobs = options.jobs || (os.availableParallelism ? os.availableParallelism() : os.cpus().length);
const first = options.first ?? (options.seeds !== null ? 1 : 1 + Math.floor(Math.random() * 2 ** 40));
const outDir = path.resolve(options.out || path.join(root, 'test', 'fuzz', 'failures'));
const switchArgs = options.on.flatMap((name) => ['--on', name]);

// Worker j runs seeds first+j, first+j+jobs, ...; after a crash it starts
// again with the next seed of its own series.
const failures = [];
let scenarios = 0;
const started = process.hrtime.bigint();
const elapsed = () => Number(process.hrtime.bigint() - started) / 1e9;

function runWorker(j, startSeed, remaining) {
  return new Promise((resolve) => {
    const args = ['run', '--first', String(startSeed), '--stride', String(jobs), ...switchArgs];
    if (options.seeds !== null) args.push('--count', String(remaining));
    else args.push('--seconds', String(Math.max(0.1, options.seconds - elapsed())));
    const child = spawn(binary, args, { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, CORVANE_SIM_QUIET: '1' } });
    let counted = 0;
    let crashSeed = null;
    const tail = [];
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      const progress = /^progress (\d+)$/.exec(line);
      if (progress) {
        const n = Number(progress[1]);
        scenarios += n - counted;
        counted = n;
        return;
      }
      const fail = /^fail (\d+) ([^:]+): (.*)$/.exec(line);
      if (fail) failures.push({ seed: Number(fail[1]), kind: fail[2], detail: fail[3] });
    });
    readline.createInterface({ input: child.stderr }).on('line', (line) => {
      const crash = /^crash (\d+)$/.exec(line);
      if (crash) crashSeed = Number(crash[1]);
      else if (!/^progress/.test(line)) {
        tail.push(line);
        if (tail.length > 20) tail.shift();
      }
    });
    child.on('close', (code, signal) => {
      if (code === 0 || (code === 1 && crashSeed === null && !signal)) return resolve();
      const seed = crashSeed;
      const why = tail.find((line) => /runtime error|ERROR: |corvane sim:/.test(line)) || tail.slice(-1)[0] || '';
      failures.push({ seed, kind: signal ? `crash (${signal})` : `crash (exit ${code})`, detail: why });
      if (seed === null) return resolve();
      // Every seed of the series up to the crashed one has run.
      const ran = (seed - startSeed) / jobs + 1;
      scenarios += ran - counted;
      const left = options.seeds !== null ? remaining - ran : Infinity;
      if (left <= 0 || (options.seconds !== null && elapsed() >= options.seconds)) return resolve();
      resolve(runWorker(j, seed + jobs, left));
    });
  });
}

async function main() {
  const plan = options.seeds !== null ? `seeds ${first}..${first + options.seeds - 1}` : `${options.seconds} s from seed ${first}`;
  console.log(`fuzz: ${path.relative(process.cwd(), binary) || binary}, ${plan}, ${jobs} jobs`);
  const ticker = setInterval(() => {
    process.stdout.write(`  ${scenarios} scenarios, ${Math.round(scenarios / elapsed())}/s, ${failures.length} failed\n`);
  }, 10000);
  const workers = [];
  for (let j = 0; j < jobs; j++) {
    const count = options.seeds !== null ? Math.floor((options.seeds - j + jobs - 1) / jobs) : null;
    if (count === 0) continue;
    workers.push(runWorker(j, first + j, count));
  }
  await Promise.all(workers);
  clearInterval(ticker);
  const seconds = elapsed();
  console.log(`fuzz: ${scenarios} scenarios in ${seconds.toFixed(1)} s (${Math.round(scenarios / seconds)} per second), ` +
    `${failures.length} failed`);
  if (failures.length === 0) return 0;

  // Failures of one kind (the invariant, or the crash and its report with
  // the numbers left out) are listed together; one case per kind is shrunk.
  fs.mkdirSync(outDir, { recursive: true });
  const kinds = new Map();
  for (const failure of failures) {
    const key = `${failure.kind}: ${failure.kind.startsWith('crash') ? failure.detail.replace(/[0-9.e+-]+/g, 'N') : ''}`;
    if (!kinds.has(key)) kinds.set(key, []);
    kinds.get(key).push(failure);
  }
  let shrunk = 0;
  for (const [, list] of kinds) {
    const [example] = list;
    const seeds = list.slice(0, 5).map((failure) => failure.seed).join(', ');
    console.log(`  ${list.length} x ${example.kind}: ${example.detail}\n    seeds ${seeds}${list.length > 5 ? ', ...' : ''}`);
    if (example.seed === null || shrunk >= 8) continue;
    shrunk += 1;
    const result = spawnSync(binary, ['shrink', '--seed', String(example.seed), '--out', outDir, ...switchArgs], {
      encoding: 'utf8',
      env: { ...process.env, CORVANE_SIM_QUIET: '1' },
    });
    const written = (result.stdout || '').trim();
    console.log(`    replayable case: ${written || '(shrinking failed) ' + (result.stderr || '').trim()}`);
  }
  console.log(`fuzz: replay a case with ${path.relative(process.cwd(), binary)} replay FILE; ` +
    'keep it as a regression test by moving it to test/fuzz/cases/');
  return 1;
}

main().then((code) => process.exit(code));
