/* one_client_server.rexx -- a listener that serves one client.
 *
 *   regina one_client_server.rexx [portfile]
 *
 * Opens a listening socket on a free port (on every local address), shows the
 * port and writes it into portfile when one is given, so that another program
 * can find it. Then it waits for one client, greets it and answers its
 * command lines until the client says QUIT, goes quiet for 60 seconds or
 * disconnects:
 *
 *   ECHO text      200 text
 *   ADD n m ...    200 the sum
 *   TIME           200 the time of day here
 *   QUIT           221 and the connection ends
 *   anything else  500 unknown command
 *
 * Try it with a second terminal:   telnet 127.0.0.1 PORT
 * One listening socket serves exactly one connection: RxIpAcceptListenSocket
 * closes it. To serve the next client, open a new one.
 */
parse arg portFile .
call RxFuncAdd 'RxIpInit', 'talvexon', 'RxIpInit'
call RxIpInit

listener = RxIpGetListenSocket()
if listener <= 0 then do
   say 'No listening socket:' RxIpErrorText(listener)
   exit 1
end
parse value RxIpGetHostName(listener) with . '-' port
port = port + 0
say 'Listening on port' port
if portFile \== '' then do
   call lineout portFile, port
   call stream portFile, 'c', 'close'
end

client = RxIpAcceptListenSocket(listener)   /* waits for the client; closes the listener */
if client <= 0 then do
   say 'Accept failed:' RxIpErrorText(client)
   exit 1
end
say 'Client connected; this end is' RxIpGetHostName(client)
call RxIpPutStr client, '220 talvexon example server ready'

idleSeconds = 60
served = 0
do forever
   line = RxIpGetStrWait(client, idleSeconds)
   if line == '-55' then do
      call RxIpPutStr client, '421 idle for' idleSeconds 'seconds, closing'
      say 'Client idle too long.'
      leave
   end
   if line == '-1' then do
      say 'Client went away.'
      leave
   end
   say '<' line
   parse var line verb rest
   verb = translate(verb)
   select
      when verb == 'ECHO' then answer = '200' rest
      when verb == 'ADD' then do
         sum = 0
         do i = 1 to words(rest)
            if \datatype(word(rest, i), 'N') then leave
            sum = sum + word(rest, i)
         end
         if i <= words(rest) then answer = '501 not a number:' word(rest, i)
         else answer = '200' sum
      end
      when verb == 'TIME' then answer = '200' time()
      when verb == 'QUIT' then answer = '221 goodbye'
      otherwise answer = '500 unknown command'
   end
   call RxIpPutStr client, answer
   say '>' answer
   served = served + 1
   if verb == 'QUIT' then leave
end
call RxIpClose client
say 'Served' served 'commands.'
exit 0
