/* connect_reason.rexx -- connect to a host and say why it failed when it does.
 *
 *   regina connect_reason.rexx host port [seconds]
 *
 * Looks the host up (RxIpResolve shows every address it has), connects within
 * the seconds (10 when none are given), and reports the connection, or the
 * result number, its text and the system's reason behind it (RxIpLastError):
 * a refused connection, an unknown host, an unreachable network or a time-out.
 * Exit status 0 when connected, 1 when not.
 */
parse arg host port seconds .
if host == '' | \datatype(port, 'W') then do
   say 'Usage: regina connect_reason.rexx host port [seconds]'
   exit 2
end
if seconds == '' then seconds = 10
call RxFuncAdd 'RxIpInit', 'talvexon', 'RxIpInit'
call RxIpInit

addresses = RxIpResolve(host, seconds)
if addresses < 0 then do
   say 'Cannot find' host':' RxIpErrorText(addresses)
   say 'Reason:' RxIpLastError()
   exit 1
end
say host 'has the addresses' addresses

socket = RxIpConnectWait(host, port, seconds)
if socket < 0 then do
   say 'Cannot connect to' host 'port' port':' RxIpErrorText(socket)
   say 'Reason:' RxIpLastError()
   exit 1
end
say 'Connected to' RxIpPeerName(socket) 'from' RxIpGetHostName(socket)
call RxIpClose socket
exit 0
