// Times node-x12 reading one X12 file and prints "<bytes> <segments>
// <seconds>" on one line. Node's own start is not in the time.
//
//   node parse_bench.js FILE            the streaming parser: segments one at
//                                       a time, as the system's own reader
//                                       reads them (reading the file timed)
//   node parse_bench.js FILE document   the whole file parsed into the
//                                       interchange object model (the file
//                                       read before the clock starts)
'use strict'
const fs = require('fs')
const { X12Parser } = require('node-x12')

const file = process.argv[2]
const mode = process.argv[3] || 'stream'
const bytes = fs.statSync(file).size

if (mode === 'document') {
  const edi = fs.readFileSync(file, 'latin1')
  const start = process.hrtime.bigint()
  const ic = new X12Parser(false).parse(edi)
  const seconds = Number(process.hrtime.bigint() - start) / 1e9
  let segments = 0
  for (const g of ic.functionalGroups || []) {
    for (const t of g.transactions) segments += t.segments.length + 2
  }
  console.log(`${bytes} ${segments} ${seconds}`)
} else {
  const start = process.hrtime.bigint()
  let segments = 0
  fs.createReadStream(file)
    .pipe(new X12Parser(false))
    .on('data', () => { segments++ })
    .on('error', e => { console.error(e.message); process.exit(1) })
    .on('end', () => {
      const seconds = Number(process.hrtime.bigint() - start) / 1e9
      console.log(`${bytes} ${segments} ${seconds}`)
    })
}
