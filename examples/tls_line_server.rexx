/* tls_line_server.rexx -- a line service in TLS on a chosen port for several clients.
 *
 *   regina tls_line_server.rexx port certificate [key [clienttrust [address]]]
 *
 * The line service of line_server.rexx, every connection in TLS from its first byte:
 * after RxIpAccept, RxIpAcceptTls runs the server side of the handshake with the
 * certificate chain in the PEM file certificate and its private key (in key, or in the
 * certificate file itself when key is left out or given as ""). With clienttrust (a PEM
 * file or folder of authorities) every client must present a certificate one of them
 * issued. The certificate and key files are read once and kept; a renewed certificate
 * (the file replaced or rewritten) is read again for the next client. The service listens
 * on every local address, or on the one address given (127.0.0.1, ::1, ...); give "" for
 * an argument left out before it.
 *
 * Each client is shown with its address, the TLS version and cipher, and the subject of
 * its certificate when it presented one (RxIpTlsInfo); then each line it sends is answered:
 *
 *   ECHO text      200 text
 *   WHO            200 the number of clients connected
 *   WHOAMI         200 the subject of the client's certificate (or "no certificate")
 *   QUIT           221 and that client's connection ends
 *   STOP           221 and the whole service ends
 *   anything else  500 unknown command
 *
 * A client whose handshake fails is shown with the reason (RxIpLastError) and dropped. A
 * handshake may take up to 30 seconds, and the other clients wait meanwhile.
 *
 * Try it:   regina tls_line_server.rexx 5556 server.pem server.key
 * and, in other terminals:
 *           openssl s_client -connect 127.0.0.1:5556 -CAfile authority.pem -quiet
 */
parse arg port certificate key clienttrust address .
if \datatype(port, 'W') | certificate == '' then do
   say 'Usage: regina tls_line_server.rexx port certificate [key [clienttrust [address]]]'
   exit 2
end
if key == '""' then key = ''
if clienttrust == '""' then clienttrust = ''
call RxFuncAdd 'RxIpInit', 'talvexon', 'RxIpInit'
call RxIpInit

if address == '' then listener = RxIpListen(port)
else listener = RxIpListen(port, address)
if listener <= 0 then do
   say 'Cannot listen on port' port':' RxIpErrorText(listener) '('RxIpLastError()')'
   exit 1
end
say 'Listening on' RxIpGetHostName(listener) 'for TLS clients'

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
         call welcome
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
         when verb == 'WHOAMI' then do
            subject = RxIpTlsInfo(s, 'PEER')
            if subject == '' then subject = 'no certificate'
            answer = '200' subject
         end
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

/* Takes the next client and runs the TLS handshake with it. */
welcome:
   client = RxIpAccept(listener, 5)
   if client = -45 & \short then say 'Cannot take a client:' RxIpLastError()
   short = (client = -45)          /* said once a shortage; RxIpWait backs off */
   if client <= 0 then return      /* the client went before it was taken */
   peer = RxIpPeerName(client)
   tls = RxIpAcceptTls(client, certificate, key, clienttrust)
   if tls \= 0 then do
      say 'Client from' peer 'refused:' RxIpErrorText(tls) '('RxIpLastError()')'
      call RxIpClose client
      return
   end
   clients = clients client
   from.client = peer
   say 'Client from' peer 'connected:' RxIpTlsInfo(client, 'VERSION') RxIpTlsInfo(client, 'CIPHER')
   if RxIpTlsInfo(client, 'PEER') \== '' then say '  certificate of' RxIpTlsInfo(client, 'PEER')
   call RxIpPutStr client, '220 talvexon TLS line service ready'
   return

dropClient: procedure expose clients
   parse arg s
   call RxIpClose s
   clients = space(delword(clients, wordpos(s, clients), 1))
   return
