// Compiles ds_store.ksy with the Kaitai Struct compiler and prints the records of each .DS_Store
// given, in B-tree order, one JSON document per file: the window bounds (fwi0), the icon view
// options (icvo) and the icon positions (Iloc) decoded, every other value as its type and size.
//   node ds-store-records.js MODULES_DIR KSY FILE...
'use strict';
const fs = require('fs');
const path = require('path');
const Module = require('module');

const [modules, ksyPath, ...files] = process.argv.slice(2);
const requireFrom = Module.createRequire(path.join(path.resolve(modules), 'node_modules', 'x.js'));
const compiler = requireFrom('kaitai-struct-compiler');
const yaml = requireFrom('js-yaml');
const KaitaiStream = requireFrom('kaitai-struct/KaitaiStream');

function walk(node, out) {
  for (const entry of node.entries) {
    if (entry.internal) walk(entry.child, out);
    out.push(entry.record);
  }
  if (node.rightmostChildId !== 0) walk(node.rightmostChild, out);
}

function describe(record) {
  const r = { name: record.fileName.text, code: record.code, type: record.dataType };
  const v = record.value;
  if (record.dataType === 'blob') {
    const d = Buffer.from(v.data);
    r.size = d.length;
    if (record.code === 'fwi0')
      r.bounds = { top: d.readUInt16BE(0), left: d.readUInt16BE(2), bottom: d.readUInt16BE(4), right: d.readUInt16BE(6),
                   view: d.toString('latin1', 8, 12) };
    else if (record.code === 'icvo')
      r.iconView = { version: d.toString('latin1', 0, 4), iconSize: d.readUInt16BE(4), arrangement: d.toString('latin1', 6, 10) };
    else if (record.code === 'Iloc')
      r.position = { x: d.readUInt32BE(0), y: d.readUInt32BE(4) };
  } else if (record.dataType === 'ustr' || record.dataType === 'type') {
    r.value = v.text;
  } else {
    r.value = typeof v === 'bigint' ? v.toString() : v;
  }
  return r;
}

(async () => {
  const ksy = yaml.load(fs.readFileSync(ksyPath, 'utf8'));
  const generated = await compiler.compile('javascript', ksy, null, false);
  const source = generated['DsStore.js'];
  if (!source) throw new Error('the compiler made no DsStore.js: ' + Object.keys(generated).join(', '));
  // The generated module asks for the runtime by name; give it ours.
  const m = new Module('DsStore.js');
  m.paths = [path.join(path.resolve(modules), 'node_modules')];
  m._compile(source, path.join(path.resolve(modules), 'DsStore.js'));
  const DsStore = m.exports.DsStore || m.exports;
  for (const file of files) {
    const parsed = new DsStore(new KaitaiStream(fs.readFileSync(file)));
    const dsdb = parsed.allocator.directories.find((d) => d.name === 'DSDB');
    if (!dsdb) throw new Error(file + ': no DSDB directory');
    const records = [];
    walk(dsdb.master.root, records);
    if (records.length !== dsdb.master.numRecords)
      throw new Error(file + ': ' + records.length + ' records, the master block says ' + dsdb.master.numRecords);
    console.log(JSON.stringify({ file: path.basename(file), records: records.map(describe) }));
  }
})().catch((e) => {
  console.error(e && e.stack ? e.stack : String(e));
  process.exit(1);
});
