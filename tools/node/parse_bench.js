// Times node-x12 reading one X12 file with its streaming parser (segments
// one at a time, as the system's own reader does) and prints
// "<bytes> <segments> <seconds>" on one line. Node's own start is not in the
// time; reading the file is.
'use strict'
const fs = require('fs')
const { X12Parser } = require('node-x12')

const file = process.argv[2]
const bytes = fs.statSync(file).size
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
