// Follows the transcript API's event stream with the eventsource package and
// prints the data of each message on its own line; exits after `count`
// messages (status 0) or after 20 seconds (status 2).
//   node client.mjs <url> <token> <count>
import { createRequire } from 'node:module';
import path from 'node:path';

const [url, token, countText] = process.argv.slice(2);
const modules = process.env.WF_EVENTSOURCE_MODULES;
const require = createRequire(path.join(modules, 'noop.js'));
const { EventSource } = require('eventsource');

const count = Number(countText);
let received = 0;
const source = new EventSource(url, {
  fetch: (input, init) =>
    fetch(input, { ...init, headers: { ...init.headers, Authorization: `Bearer ${token}` } }),
});
source.onopen = () => console.log('open');
source.onmessage = (event) => {
  console.log(event.data);
  received += 1;
  if (received >= count) {
    source.close();
    process.exit(0);
  }
};
source.onerror = (error) => console.error(`error: ${error.message ?? error}`);
setTimeout(() => process.exit(2), 20000);
