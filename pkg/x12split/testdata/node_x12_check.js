// Parses each X12 file named on the command line with node-x12 and checks
// that it holds one interchange with one group of one transaction set, that
// node-x12 finds nothing wrong with it, and that every segment it read (ISA,
// GS, ST to SE, GE, IEA) is byte for byte the segment in the file. Prints one
// line per file and exits 1 when any file fails.
//
// The split files keep the group and interchange trailers of their input, so
// GE01 and IEA01 still count the input's sets and groups; those two findings
// are expected and are the only ones let through.
'use strict'
const fs = require('fs')
const { X12Parser, X12Interchange } = require('node-x12')

let failed = 0
for (const file of process.argv.slice(2)) {
  try {
    const edi = fs.readFileSync(file, 'latin1')
    const parser = new X12Parser(false)
    const ic = parser.parse(edi)
    const expected = /^X12 Standard: The value in (GE01|IEA01) \(\d+\) does not match the number of (ST|GS) segments/
    const findings = parser.diagnostics.filter(d => !expected.test(d.message))
    if (findings.length) throw new Error(findings.map(d => d.message).join('; '))
    if (!(ic instanceof X12Interchange)) throw new Error('not a single interchange')
    if (ic.functionalGroups.length !== 1) throw new Error(`${ic.functionalGroups.length} groups`)
    const group = ic.functionalGroups[0]
    if (group.transactions.length !== 1) throw new Error(`${group.transactions.length} transaction sets`)
    const tx = group.transactions[0]
    const parsed = [ic.header, group.header, tx.header, ...tx.segments, tx.trailer, group.trailer, ic.trailer]
    // The file's own segments: split at the terminator (ISA byte 105), the
    // line end after each one dropped.
    const term = edi[105]
    const raw = edi.split(term).map(s => s.replace(/^[\r\n]+/, '')).filter(s => s.trim() !== '')
    if (raw.length !== parsed.length) throw new Error(`${parsed.length} segments read, ${raw.length} in the file`)
    parsed.forEach((seg, i) => {
      // node-x12 keeps ISA13 and IEA02 as numbers; its own writer pads them
      // back to nine digits.
      const text = seg.toString({ elementDelimiter: edi[3], segmentTerminator: term }).slice(0, -1)
      if (text !== raw[i]) throw new Error(`segment ${i + 1}: read ${JSON.stringify(text)}, file has ${JSON.stringify(raw[i])}`)
    })
    console.log(`ok ${file}`)
  } catch (e) {
    failed++
    console.log(`FAIL ${file}: ${e.message}`)
  }
}
process.exit(failed ? 1 : 0)
