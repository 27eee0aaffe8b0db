/* syslog_datagram.rexx -- send one message to a syslog receiver as a UDP datagram.
 *
 *   regina syslog_datagram.rexx host [port] tag message...
 *
 * The message goes in the classic syslog form: <priority>, the time as
 * "Mmm dd hh:mm:ss", this host's name, the tag, a colon and the text. The
 * priority is facility user (1) and severity notice (5): 1*8+5 = 13.
 * Port 514 when none is given. Exit status 0 when the datagram went out.
 */
parse arg host port tag message
if \datatype(port, 'W') then do
   message = strip(tag message)
   tag = port
   port = 514
end
if host == '' | tag == '' then do
   say 'Usage: regina syslog_datagram.rexx host [port] tag message...'
   exit 2
end
call RxFuncAdd 'RxIpInit', 'talvexon', 'RxIpInit'
call RxIpInit

priority = 1 * 8 + 5
parse value date('N') with day month .
stamp = month right(day, 2) time('N')
me = value('HOSTNAME', , 'ENVIRONMENT')
if me == '' then me = 'localhost'
line = '<'priority'>'stamp me tag':' message

socket = RxIpUdpOpen()
if socket < 0 then do
   say 'Cannot open a UDP socket:' RxIpErrorText(socket) '('RxIpLastError()')'
   exit 1
end
sent = RxIpSendTo(socket, host, port, line)
call RxIpClose socket
if sent < 0 then do
   say 'Not sent to' host 'port' port':' RxIpErrorText(sent) '('RxIpLastError()')'
   exit 1
end
say 'Sent' sent 'bytes to' host 'port' port
exit 0
