// Parses each acknowledgement named on the command line with node-x12:
// "strict:<file>" in its strict mode (which throws on any fault of the
// envelopes or their counts), "loose:<file>" in its lenient mode (for files
// of interchange acknowledgements, which hold no group), where any
// diagnostic it records is a failure too. Prints one line per file and
// exits 1 when any file fails.
'use strict'
const fs = require('fs')
const { X12Parser } = require('node-x12')

let failed = 0
for (const arg of process.argv.slice(2)) {
  const colon = arg.indexOf(':')
  const mode = arg.slice(0, colon)
  const file = arg.slice(colon + 1)
  try {
    const edi = fs.readFileSync(file, 'latin1')
    if (edi.length === 0) throw new Error('empty file')
    const parser = new X12Parser(mode === 'strict')
    parser.parse(edi)
    const ta1 = /^X12 Standard: TA1 segment cannot appear outside of a (functional group|transaction)\./
    const findings = parser.diagnostics.filter(d => !(mode === 'loose' && ta1.test(d.message)))
    if (findings.length) throw new Error(findings.map(d => d.message).join('; '))
    console.log(`ok ${mode} ${file}`)
  } catch (e) {
    failed++
    console.log(`FAIL ${mode} ${file}: ${e.message}`)
  }
}
process.exit(failed ? 1 : 0)
