/* starttls_client.rexx -- a line-protocol dialogue that turns to TLS: send one mail over
 * SMTP with STARTTLS.
 *
 *   regina starttls_client.rexx host port from to subject [trust]
 *
 * The client greets the mail server in plain text, asks it with STARTTLS to go on in TLS
 * and calls RxIpStartTls. From then on RxIpPutStr, RxIpGetStr and RxIpGetStrWait carry the
 * lines encrypted: the rest of the script reads as it would for a plain connection.
 *
 * The server's certificate must be issued for the host named on the command line (a name
 * or an address) by an authority this machine trusts, or by one in trust: a PEM file of
 * authorities or a folder of them. The word NOVERIFY as trust turns every check off; anyone
 * between the two ends could then read and change the mail, so use it only to try things.
 *
 * Every connect and read has a time limit and the handshake at most 30 seconds, so a server
 * that stops answering ends the script instead of hanging it. The dialogue is shown with
 * ">" for lines sent and "<" for lines received. Exit status 0 when the server accepted the
 * mail, 1 otherwise.
 */
parse arg host port from to subject trust .
if subject == '' then do
   say 'usage: regina starttls_client.rexx host port from to subject [trust]'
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
if pos(' STARTTLS ', ' 'translate(offered)' ') = 0 then call fail 'the server offers no STARTTLS'
call command 'STARTTLS', '220'
/* With no name given, the certificate is checked for the host the connection was made to. */
tls = RxIpStartTls(s, , trust)
if tls \= 0 then do
   say 'No TLS:' RxIpErrorText(tls)
   call RxIpClose s                       /* after a failed handshake the connection is spent */
   exit 1
end
say 'TLS is on.'
call command 'EHLO' me, '250'             /* the server forgets what was said before TLS */
call command 'MAIL FROM:<'from'>', '250'
call command 'RCPT TO:<'to'>', '250 251'
call command 'DATA', '354'
call send 'From: <'from'>'
call send 'To: <'to'>'
call send 'Subject:' subject
call send ''
call send 'This mail travelled over TLS.'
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

/* Read one whole answer (all its lines) and check its code; `offered` gets the words the
   answer's lines begin with after the code (the extensions of an EHLO answer). */
expect:
   parse arg codes
   offered = ''
   do forever
      answer = RxIpGetStrWait(s, seconds)
      if answer == '-55' then call fail 'no answer within' seconds 'seconds'
      if answer == '-1' then call fail 'the server closed the connection'
      say '<' answer
      offered = offered word(substr(answer, 5), 1)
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
