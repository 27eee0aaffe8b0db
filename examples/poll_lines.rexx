/* poll_lines.rexx -- timed reads in a polling loop.
 *
 *   regina poll_lines.rexx host port [maxidle [stopfile]]
 *
 * Connects and shows every line the server sends, as it comes, without ever
 * blocking for long: each RxIpGetStrWait waits at most one second, and a
 * second without a line ("-55") is time for other work. Here the other work
 * is a heartbeat every 5 idle seconds and a look for stopfile, whose
 * existence ends the loop: a way for another program to stop this one
 * cleanly. The loop also ends when the server closes the connection ("-1") or
 * after maxidle seconds without a line (default 30).
 *
 * Exit status 0 when the server closed, 1 when no connection was made, 3
 * after maxidle seconds, 4 when the stop file appeared.
 */
parse arg host port maxIdle stopFile .
if port == '' then do
   say 'usage: regina poll_lines.rexx host port [maxidle [stopfile]]'
   exit 2
end
if maxIdle == '' then maxIdle = 30

call RxFuncAdd 'RxIpInit', 'talvexon', 'RxIpInit'
call RxIpInit

s = RxIpConnectWait(host, port, 10)
if s <= 0 then do
   say 'No connection:' RxIpErrorText(s)
   exit 1
end

idle = 0
lineCount = 0
status = 0
call time 'R'
do forever
   line = RxIpGetStrWait(s, 1)
   select
      when line == '-55' then do            /* a quiet second: other work */
         idle = idle + 1
         if idle // 5 == 0 then say 'still waiting,' idle 'seconds without a line'
         if stopFile \== '' then if stream(stopFile, 'c', 'query exists') \== '' then do
            say 'Stop file found.'
            status = 4
            leave
         end
         if idle >= maxIdle then do
            say 'No line for' maxIdle 'seconds: giving up.'
            status = 3
            leave
         end
      end
      when line == '-1' then do
         say 'The server closed the connection.'
         leave
      end
      otherwise
         lineCount = lineCount + 1
         say format(time('E'), , 1) 's line' lineCount':' line '(after' idle 'idle seconds)'
         idle = 0
   end
end
call RxIpClose s
say lineCount 'lines.'
exit status
