// Parses the X12 file named on the command line with node-x12 in strict
// mode (any fault of the envelope, counts included, throws) and prints every
// segment it read, one per line, as node-x12 writes it back: ISA, GS, the
// transaction sets, GE, IEA. Exits 1 when the parse fails.
'use strict'
const fs = require('fs')
const { X12Parser, X12Interchange } = require('node-x12')

try {
  const edi = fs.readFileSync(process.argv[2], 'latin1')
  const ic = new X12Parser(true).parse(edi)
  if (!(ic instanceof X12Interchange)) throw new Error('not a single interchange')
  const opts = { elementDelimiter: edi[3], segmentTerminator: '' }
  const out = [ic.header]
  for (const group of ic.functionalGroups) {
    out.push(group.header)
    for (const tx of group.transactions) out.push(tx.header, ...tx.segments, tx.trailer)
    out.push(group.trailer)
  }
  out.push(ic.trailer)
  for (const seg of out) console.log(seg.toString(opts))
} catch (e) {
  console.log(`FAIL ${e.message}`)
  process.exit(1)
}
