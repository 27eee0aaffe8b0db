/* line_client.rexx -- a line-protocol dialogue: send one mail over SMTP.
 *
 *   regina line_client.rexx host port from to subject [bodyfile]
 *
 * Talks to a mail server the way many text protocols work: the client sends
 * a command line, the server answers with a line that starts with a
 * three-digit code (several lines "250-..." ending with "250 ..." for a long
 * answer), and the first digit says how it went. The message text comes from
 * bodyfile, or is a short greeting without it.
 *
 * Every connect and read has a time limit, so a server that stops answering
 * ends the script instead of hanging it. The dialogue is shown with ">" for
 * lines sent and "<" for lines received. Exit status 0 when the server
 * accepted the mail, 1 otherwise.
 */
parse arg host port from to subject bodyFile .
if to == '' then do
   say 'usage: regina line_client.rexx host port from to subject [bodyfile]'
   exit 2
end
subject = translate(subject, ' ', '_')   /* one word on the command line: use _ for blanks */

call RxFuncAdd 'RxIpInit', 'talvexon', 'RxIpInit'
call RxIpInit
seconds = 20                              /* the longest the server may take to answer */

s = RxIpConnectWait(host, port, seconds)
if s <= 0 then do
   say 'No connection to' host 'port' port':' RxIpErrorText(s)
   exit 1
end
/* This end's address, for the greeting: "127.000.000.001-1025" becomes 127.0.0.1 */
parse value RxIpGetHostName(s) with a '.' b '.' c '.' d '-' .
me = '[' || a + 0 || '.' || b + 0 || '.' || c + 0 || '.' || d + 0 || ']'

call expect '220'
call command 'EHLO' me, '250'
call command 'MAIL FROM:<'from'>', '250'
call command 'RCPT TO:<'to'>', '250 251'
call command 'DATA', '354'
call send 'From: <'from'>'
call send 'To: <'to'>'
call send 'Subject:' subject
call send ''
if bodyFile \== '' then do
   do while lines(bodyFile) > 0
      line = linein(bodyFile)
      if left(line, 1) == '.' then line = '.'line   /* a lone "." would end the text */
      call send line
   end
   call stream bodyFile, 'c', 'close'
end
else call send 'Hello from a REXX script.'
call command '.', '250'
call command 'QUIT', '221'
call RxIpClose s
say 'Mail accepted.'
exit 0

/* Send one line and check the answer's code against the codes allowed. */
command:
   parse arg line, codes
   call send line
   call expect codes
   return

send:
   parse arg line
   say '>' line
   if RxIpPutStr(s, line) \= 0 then call fail 'cannot send'
   return

/* Read one whole answer (all its lines) and check its code. */
expect:
   parse arg codes
   do forever
      answer = RxIpGetStrWait(s, seconds)
      if answer == '-55' then call fail 'no answer within' seconds 'seconds'
      if answer == '-1' then call fail 'the server closed the connection'
      say '<' answer
      if substr(answer, 4, 1) \== '-' then leave    /* "250 ..." ends an answer */
   end
   if wordpos(left(answer, 3), codes) = 0 then call fail 'unexpected answer'
   return

fail:
   parse arg why
   say 'Mail not sent:' why
   call RxIpPutStr s, 'QUIT'
   call RxIpClose s
   exit 1
