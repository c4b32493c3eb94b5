// The open job event streams (`jobs/events`): each belongs to the user who opened it, and every pushed block
// is written and flushed on its own.

export function eventStreams() {
  const streams = new Set();

  // Raw text to every stream, or only to `username`'s; gives how many got it.
  const write = (text, username) => {
    let count = 0;
    for (const stream of streams) {
      if (username !== undefined && stream.username !== username) continue;
      stream.res.write(text);
      count += 1;
    }
    return count;
  };

  return {
    get size() {
      return streams.size;
    },
    write,
    // `username` limits the event to that user's streams; without it every stream gets it.
    push(event, data, username) {
      const lines = [`event: ${event}`];
      for (const line of (typeof data === 'string' ? data : JSON.stringify(data)).split('\n')) lines.push(`data: ${line}`);
      return write(`${lines.join('\n')}\n\n`, username);
    },
    open(ctx, res, headers) {
      res.writeHead(200, { ...headers, 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache', Connection: 'keep-alive' });
      res.flushHeaders();
      res.socket?.setNoDelay(true);
      const stream = { res, username: ctx.user.username };
      streams.add(stream);
      res.on('close', () => streams.delete(stream));
      res.write('event: connected\ndata: {}\n\n');
    },
    // Ends every stream (the page reconnects); gives how many there were.
    endAll() {
      const count = streams.size;
      for (const stream of streams) stream.res.end();
      streams.clear();
      return count;
    },
    destroyAll() {
      for (const stream of streams) stream.res.destroy();
      streams.clear();
    },
  };
}
