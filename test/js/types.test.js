// The TypeScript declarations: the typed host example compiles, its misuses
// do not (each is marked @ts-expect-error, so tsc fails if one compiles),
// and the declared members of both entry points are exactly what they export
// at run time.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const ts = require('typescript');

const root = path.join(__dirname, '..', '..');

test('tsc checks the typed host example against the declarations', () => {
  const tsc = path.join(root, 'node_modules', 'typescript', 'bin', 'tsc');
  const result = spawnSync(process.execPath, [tsc, '-p', path.join(root, 'test', 'types')], { encoding: 'utf8' });
  assert.equal(result.status, 0, result.stdout + result.stderr);
});

// The type a one-line module `export type T = <expression's type>;` declares,
// checked against the package's own declarations, with its checker.
function declaredType(imports, typeOf) {
  const file = path.join(root, 'test', 'types', '__probe.ts');
  const source = `${imports}\nexport type T = typeof ${typeOf};\n`;
  const options = { strict: true, noEmit: true, module: ts.ModuleKind.Node16, moduleResolution: ts.ModuleResolutionKind.Node16, types: [] };
  const host = ts.createCompilerHost(options);
  const { getSourceFile, fileExists, readFile } = host;
  host.fileExists = (name) => name === file || fileExists.call(host, name);
  host.readFile = (name) => (name === file ? source : readFile.call(host, name));
  host.getSourceFile = (name, ...rest) =>
    name === file ? ts.createSourceFile(name, source, ts.ScriptTarget.ES2022) : getSourceFile.call(host, name, ...rest);
  const program = ts.createProgram([file], options, host);
  const diagnostics = ts.getPreEmitDiagnostics(program);
  assert.deepEqual(diagnostics.map((d) => ts.flattenDiagnosticMessageText(d.messageText, '\n')), []);
  const checker = program.getTypeChecker();
  const sourceFile = program.getSourceFile(file);
  const alias = checker.getSymbolAtLocation(sourceFile.statements[1].name);
  return { checker, sourceFile, type: checker.getDeclaredTypeOfSymbol(alias) };
}

// The members of `typeof import(specifier)` as the package's own types declare them.
function declaredMembers(specifier) {
  const { checker, type } = declaredType(`import m = require(${JSON.stringify(specifier)});`, 'm');
  return checker.getPropertiesOfType(type).map((symbol) => symbol.name).sort();
}

// The literal type of each member of the desktop's declared constants.
function declaredConstants() {
  const { checker, sourceFile, type } = declaredType("import sim = require('corvane_native/sim');", 'sim.constants');
  return Object.fromEntries(
    checker.getPropertiesOfType(type).map((symbol) => {
      const literal = checker.getTypeOfSymbolAtLocation(symbol, sourceFile);
      return [symbol.name, literal.isLiteral() ? literal.value : checker.typeToString(literal)];
    }),
  );
}

test('the declared constants are literally the values the add-on takes from the declarations', () => {
  const sim = require('corvane_native/sim');
  assert.deepEqual(declaredConstants(), { ...sim.constants });
});

test('the declarations name exactly what each entry point exports', () => {
  for (const specifier of ['corvane_native', 'corvane_native/sim']) {
    assert.deepEqual(declaredMembers(specifier), Object.keys(require(specifier)).sort(), specifier);
  }
});
