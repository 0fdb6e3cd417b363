// Reads the text stubs (.tbd, version 4) a macOS SDK ships in place of its
// libraries: which symbols each library exports, and which libraries it
// re-exports. Enough to tell where a symbol of the module should bind.
'use strict';

const fs = require('node:fs');
const path = require('node:path');

// "[ a, 'b', c ]" spread over any number of lines -> ['a', 'b', 'c'].
function flowList(text) {
  return text
    .split(',')
    .map((s) => s.trim().replace(/^'(.*)'$/, '$1').replace(/^"(.*)"$/, '$1'))
    .filter(Boolean);
}

// The symbol names a list stands for, as a linker sees them.
const NAMERS = {
  symbols: (n) => [n],
  'weak-symbols': (n) => [n],
  'thread-local-symbols': (n) => [n],
  'objc-classes': (n) => [`_OBJC_CLASS_$_${n}`, `_OBJC_METACLASS_$_${n}`],
  'objc-eh-types': (n) => [`_OBJC_EHTYPE_$_${n}`],
  'objc-ivars': (n) => [`_OBJC_IVAR_$_${n}`],
};

// The short name llvm-nm -m prints for a library: "(from AppKit)",
// "(from libobjc)".
function shortName(installName) {
  const framework = /([^/]+)\.framework\/(?:Versions\/[^/]+\/)?[^/]+$/.exec(installName);
  if (framework) return framework[1];
  return path.basename(installName).split('.')[0];
}

// One document per library; a file may hold an umbrella and its parts.
// Symbols are merged over all targets (architectures): a symbol exported on
// one architecture only is still the framework's.
function parseTbd(text) {
  const libraries = [];
  const uncommented = text.replace(/(^|\s)#.*$/gm, '$1');
  for (const doc of uncommented.split(/^--- !tapi-tbd\s*$/m).slice(1)) {
    const install = /^install-name:\s*'?([^'\n]+?)'?\s*$/m.exec(doc);
    if (!install) continue;
    const library = { installName: install[1], name: shortName(install[1]), symbols: new Set(), reexports: [] };
    // Top-level sections start in column 0; only these two list what the
    // library itself offers ("undefineds" lists what it needs).
    for (const section of doc.split(/^(?=[a-z-]+:)/m)) {
      const key = /^([a-z-]+):/.exec(section)?.[1];
      if (key === 'exports' || key === 'reexports') {
        for (const m of section.matchAll(/([a-z-]+):\s*\[([^\]]*)\]/g)) {
          const namer = NAMERS[m[1]];
          if (!namer) continue;
          for (const n of flowList(m[2])) for (const s of namer(n)) library.symbols.add(s);
        }
      } else if (key === 'reexported-libraries') {
        for (const m of section.matchAll(/libraries:\s*\[([^\]]*)\]/g)) library.reexports.push(...flowList(m[1]));
      }
    }
    libraries.push(library);
  }
  return libraries;
}

function walkTbds(dir, out, seen) {
  let entries;
  try {
    entries = fs.readdirSync(dir, { withFileTypes: true });
  } catch {
    return;
  }
  for (const entry of entries) {
    const full = path.join(dir, entry.name);
    let real;
    try {
      real = fs.realpathSync(full);
    } catch {
      continue; // a dangling link
    }
    if (seen.has(real)) continue;
    seen.add(real);
    const stat = fs.statSync(real);
    if (stat.isDirectory()) walkTbds(real, out, seen);
    else if (entry.name.endsWith('.tbd')) out.push(real);
  }
}

// Every library of the SDK under the sysroot (and of extraFiles), by
// install name, with
// exportsOf(installName) giving its symbols including what it re-exports.
function loadSdkLibraries(sysroot, extraFiles = []) {
  const files = [];
  const seen = new Set();
  walkTbds(path.join(sysroot, 'System', 'Library', 'Frameworks'), files, seen);
  walkTbds(path.join(sysroot, 'usr', 'lib'), files, seen);
  files.push(...extraFiles);
  const byInstallName = new Map();
  for (const file of files) {
    for (const library of parseTbd(fs.readFileSync(file, 'utf8'))) {
      if (!byInstallName.has(library.installName)) byInstallName.set(library.installName, library);
    }
  }
  const closures = new Map();
  function exportsOf(installName, visiting = new Set()) {
    if (closures.has(installName)) return closures.get(installName);
    const library = byInstallName.get(installName);
    const all = new Set(library ? library.symbols : []);
    if (library && !visiting.has(installName)) {
      visiting.add(installName);
      for (const child of library.reexports) for (const s of exportsOf(child, visiting)) all.add(s);
    }
    closures.set(installName, all);
    return all;
  }
  // Which libraries export a symbol themselves (not by re-export).
  function librariesExporting(symbol) {
    const names = [];
    for (const library of byInstallName.values()) if (library.symbols.has(symbol)) names.push(library.name);
    return names;
  }
  return { byInstallName, exportsOf, librariesExporting, fileCount: files.length };
}

module.exports = { parseTbd, loadSdkLibraries, shortName };
