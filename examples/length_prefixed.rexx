/* length_prefixed.rexx -- speak a protocol of length-prefixed binary frames.
 *
 *   regina length_prefixed.rexx host port message...
 *
 * Each frame is a four-byte length (most significant byte first) and that
 * many bytes of any content. The script sends the message as one frame,
 * reads one frame back and shows it in hexadecimal (it may hold NULs and
 * bytes of any value). RxIpRead gives what has arrived, up to the count
 * asked for, so a frame is collected in a loop. Exit status 0 when a reply
 * frame came whole.
 */
parse arg host port message
if host == '' | \datatype(port, 'W') then do
   say 'Usage: regina length_prefixed.rexx host port message...'
   exit 2
end
call RxFuncAdd 'RxIpInit', 'talvexon', 'RxIpInit'
call RxIpInit
numeric digits 12  /* a four-byte length has up to ten digits */

socket = RxIpConnectWait(host, port, 10)
if socket <= 0 then do
   say 'Cannot connect to' host 'port' port':' RxIpLastError()
   exit 1
end
sent = RxIpWrite(socket, d2c(length(message), 4) || message, 30)
if sent < 0 then call fail 'Frame not sent:' RxIpErrorText(sent)
if \readExactly(4) then call fail 'No reply frame'
size = c2d(frame)
if size > 16 * 1048576 then call fail 'Reply frame too large:' size 'bytes'
if \readExactly(size) then call fail 'The reply frame ended early'
say 'Reply of' size 'bytes:' c2x(frame)
call RxIpClose socket
exit 0

/* Reads exactly n bytes into frame, each part within 30 seconds: 1, or 0 when the
   connection ended or went silent first. */
readExactly: procedure expose socket frame
   parse arg n
   frame = ''
   do while length(frame) < n
      got = RxIpRead(socket, 'part', min(n - length(frame), 1048576), 30)
      if got <= 0 then return 0
      frame = frame || part
   end
   return 1

fail:
   say arg(1)
   call RxIpClose socket
   exit 1
