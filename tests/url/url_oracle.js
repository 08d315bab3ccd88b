// Reference answers for the URL parser's differential test: reads JSON lines
// {"input": text, "base": text or null} on standard input and writes, for each, one JSON line
// {"ok": false} or {"ok": true, "href", "origin", "host", "pathname"} from Node's WHATWG URL class.
'use strict';

const chunks = [];
process.stdin.on('data', (chunk) => chunks.push(chunk));
process.stdin.on('end', () => {
  const lines = Buffer.concat(chunks).toString('utf8').split('\n');
  const out = [];
  for (const line of lines) {
    if (line === '') continue;
    const { input, base } = JSON.parse(line);
    let answer;
    try {
      const url = base === null ? new URL(input) : new URL(input, base);
      answer = { ok: true, href: url.href, origin: url.origin, host: url.host, pathname: url.pathname };
    } catch (e) {
      answer = { ok: false };
    }
    out.push(JSON.stringify(answer));
  }
  process.stdout.write(out.join('\n') + '\n');
});
