/* line_server.rexx -- a line service on a chosen port for several clients at once.
 *
 *   regina line_server.rexx port [address]
 *
 * Listens on the port (on every local address, or on the one address given:
 * 127.0.0.1, ::1, ...) and serves every client that connects, all at once:
 * RxIpWait tells which of the listener and the clients has something to say.
 * Each new client is shown with its address (RxIpPeerName) and greeted; then
 * each line it sends is answered:
 *
 *   ECHO text      200 text
 *   WHO            200 the number of clients connected
 *   QUIT           221 and that client's connection ends
 *   STOP           221 and the whole service ends
 *   anything else  500 unknown command
 *
 * A client that goes quiet is not waited for: the others are served meanwhile.
 * A client that sends only part of a line is served when the rest comes.
 * When the process runs out of descriptors, the waiting clients stay queued:
 * RxIpWait leaves the listener alone for a moment (or until a client leaves)
 * instead of calling it ready again and again.
 *
 * Try it:   regina line_server.rexx 5555
 * and, in other terminals, telnet 127.0.0.1 5555 (several at once).
 */
parse arg port address .
if \datatype(port, 'W') then do
   say 'Usage: regina line_server.rexx port [address]'
   exit 2
end
call RxFuncAdd 'RxIpInit', 'talvexon', 'RxIpInit'
call RxIpInit

if address == '' then listener = RxIpListen(port)
else listener = RxIpListen(port, address)
if listener <= 0 then do
   say 'Cannot listen on port' port':' RxIpErrorText(listener) '('RxIpLastError()')'
   exit 1
end
say 'Listening on' RxIpGetHostName(listener)

clients = ''               /* the connected sockets, in the order they came */
from. = ''                 /* from.socket: the client's address */
short = 0                  /* the last accept failed for want of descriptors */
do forever
   ready = RxIpWait(listener clients)
   if ready < 0 then do
      say 'Wait failed:' RxIpErrorText(ready) '('RxIpLastError()')'
      leave
   end
   do i = 1 to words(ready)
      s = word(ready, i)
      if s == listener then do
         client = RxIpAccept(listener, 5)
         if client = -45 & \short then say 'Cannot take a client:' RxIpLastError()
         short = (client = -45)        /* said once a shortage; RxIpWait backs off */
         if client <= 0 then iterate   /* the client went before it was taken */
         clients = clients client
         from.client = RxIpPeerName(client)
         say 'Client from' from.client 'connected.'
         call RxIpPutStr client, '220 talvexon line service ready'
         iterate
      end
      line = RxIpGetStrWait(s, 5)
      if line == '-1' | line == '-55' then do
         say 'Client from' from.s 'went away.'
         call dropClient s
         iterate
      end
      parse var line verb rest
      verb = translate(verb)
      select
         when verb == 'ECHO' then answer = '200' rest
         when verb == 'WHO' then answer = '200' words(clients)
         when verb == 'QUIT' | verb == 'STOP' then answer = '221 goodbye'
         otherwise answer = '500 unknown command'
      end
      say from.s '<' line
      call RxIpPutStrWait s, answer, 10
      if verb == 'QUIT' then call dropClient s
      if verb == 'STOP' then signal stop
   end
end
stop:
do while clients \= ''
   call dropClient word(clients, 1)
end
call RxIpClose listener
say 'Service stopped.'
exit 0

dropClient: procedure expose clients
   parse arg s
   call RxIpClose s
   clients = space(delword(clients, wordpos(s, clients), 1))
   return
