// The page's terminal: one cvrisk run over the gateway's WebSocket, then its report's links.
'use strict';
(function () {
  const reader = new URLSearchParams(location.search).get('reader') === '1';
  const terminal = new Terminal({
    cols: 80,
    rows: 25,
    scrollback: 0,
    screenReaderMode: reader,
    // The stock palette draws black as a dark grey; cvrisk's screens are on true black.
    theme: { background: '#000000', black: '#000000', foreground: '#d3d7cf' },
  });
  window.cvriskTerminal = terminal;
  terminal.open(document.getElementById('terminal'));
  terminal.focus();

  const readerLink = document.getElementById('reader');
  if (reader) {
    readerLink.textContent = 'Screen-reader mode is on (turn it off)';
    readerLink.href = '/';
  }

  const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
  const socket = new WebSocket(scheme + location.host + '/ws');
  socket.binaryType = 'arraybuffer';
  const encoder = new TextEncoder();
  let session = null;

  socket.onmessage = (event) => {
    if (typeof event.data === 'string') {
      session = JSON.parse(event.data).session;
    } else {
      terminal.write(new Uint8Array(event.data));
    }
  };
  terminal.onData((keys) => {
    if (socket.readyState === WebSocket.OPEN) socket.send(encoder.encode(keys));
  });
  terminal.onBinary((keys) => {
    if (socket.readyState === WebSocket.OPEN) {
      socket.send(Uint8Array.from(keys, (c) => c.charCodeAt(0) & 0xff));
    }
  });

  // 4000 + exit status, 4256 + signal number: how cvrisk ended.
  function ending(event) {
    if (event.code >= 4256 && event.code < 4384) return 'signal ' + (event.code - 4256);
    if (event.code >= 4000 && event.code < 4256) return 'exit ' + (event.code - 4000);
    return 'the connection was lost';
  }

  socket.onclose = async (event) => {
    let kept = false;
    if (session !== null) {
      try {
        kept = (await fetch('/report/' + session, { method: 'HEAD' })).ok;
      } catch (error) {
        kept = false;
      }
    }
    if (kept) {
      document.getElementById('download').href = '/report/' + session;
      document.getElementById('print').href = '/print/' + session;
    } else {
      document.getElementById('report-links').remove();
      document.getElementById('no-report').hidden = false;
    }
    document.getElementById('ended').hidden = false;
    document.getElementById('status').textContent = ending(event);
  };

  document.getElementById('restart').onclick = () => location.reload();
})();
