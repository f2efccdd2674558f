// Writes the CommonMark 0.31.2 examples (number, section, Markdown input,
// expected HTML) from the npm package commonmark-spec into
// tests/data/commonmark_examples.txt. Only the examples are kept.
//
// Format, one record per example, read by tests/commonmark_test.cpp without a JSON
// library: a header line "example <number> <section bytes> <markdown bytes>
// <html bytes>", then the three fields as raw bytes, each followed by "\n".
// Sizes are in UTF-8 bytes. The "→" that the examples use for a tab is
// turned into a real tab.
//
// Usage: node tools/gen_commonmark_examples.js   (from the repository root)
'use strict';

const fs = require('fs');
const path = require('path');

const spec = require(path.join(__dirname, 'node_modules', 'commonmark-spec'));
const pkg = require(path.join(__dirname, 'node_modules', 'commonmark-spec', 'package.json'));
if (pkg.version !== '0.31.2') {
  throw new Error('expected commonmark-spec 0.31.2, found ' + pkg.version);
}

const tab = (s) => s.replace(/\u2192/g, '\t');
const parts = [];
for (const ex of spec.tests) {
  const fields = [ex.section, tab(ex.markdown), tab(ex.html)].map((s) => Buffer.from(s, 'utf8'));
  parts.push(Buffer.from(`example ${ex.number} ${fields.map((f) => f.length).join(' ')}\n`));
  for (const f of fields) {
    parts.push(f, Buffer.from('\n'));
  }
}
const out = path.join(__dirname, '..', 'tests', 'data', 'commonmark_examples.txt');
fs.writeFileSync(out, Buffer.concat(parts));
console.log(`wrote ${spec.tests.length} examples to ${path.relative(process.cwd(), out)}`);
