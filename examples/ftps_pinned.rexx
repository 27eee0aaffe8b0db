/* ftps_pinned.rexx -- FTPS to a server with a self-signed certificate, pinned.
 *
 *   regina ftps_pinned.rexx host port user password fingerprint [implicit]
 *
 * Many in-house FTPS servers present a certificate they signed themselves, which no
 * authority vouches for. Instead of turning the check off (NOVERIFY), name the one
 * certificate the server may present: its SHA-256 fingerprint, as
 *
 *   openssl x509 -in server.pem -noout -fingerprint -sha256
 *
 * shows it (colons and any case allowed), or as RxIpTlsInfo(s, 'FINGERPRINT') gave it on an
 * earlier connection. The trust argument of RxIpStartTls is then 'SHA256:' followed by it:
 * the connection is accepted only when the server presents exactly that certificate, and
 * the data connections of the transfers are held to the same pin.
 *
 * When the server presents another certificate, RxIpStartTls gives -91 and RxIpLastError
 * says which fingerprint it presented, so that an operator can compare it, out of band,
 * with what the server's owner says. Nothing of the login has been sent by then.
 *
 * The session logs in, shows what the connection runs (RxIpTlsInfo), lists the folder
 * into ftps-pinned-listing.txt and shows it. Exit status 0 when all went well, 1 otherwise.
 */
parse arg host port user password fingerprint kind .
if fingerprint == '' then do
   say 'usage: regina ftps_pinned.rexx host port user password fingerprint [implicit]'
   exit 2
end
implicit = translate(kind) == 'IMPLICIT'
if translate(left(fingerprint, 7)) \== 'SHA256:' then fingerprint = 'SHA256:'fingerprint

call RxFuncAdd 'RxIpInit', 'talvexon', 'RxIpInit'
call RxIpInit
seconds = 30                              /* the longest the server may take to answer */

s = RxIpConnectWait(host, port, seconds)
if s <= 0 then call fail 'no connection to' host 'port' port':' RxIpErrorText(s)
if \implicit then do
   call expect '220'
   call command 'AUTH TLS', '234'
end
tls = RxIpStartTls(s, , fingerprint)      /* the pin replaces the authority and name checks */
if tls \= 0 then call fail 'no TLS:' RxIpErrorText(tls) '('RxIpLastError()')'
say 'TLS is on:' RxIpTlsInfo(s, 'VERSION') RxIpTlsInfo(s, 'CIPHER')
say 'Server certificate:' RxIpTlsInfo(s, 'PEER')
say '  pinned' RxIpTlsInfo(s, 'FINGERPRINT')
say '  expires' RxIpTlsInfo(s, 'NOTAFTER') 'UTC'
if implicit then call expect '220'
call command 'USER' user, '331 230'
if left(answer, 3) == '331' then call command 'PASS' password, '230', 'PASS ********'
call command 'PBSZ 0', '200'
call command 'PROT P', '200'

listing = 'ftps-pinned-listing.txt'
r = RxIpFtpDir(s, 120, seconds, 'LIST', listing, 'quiet')
if r < 0 then call fail 'listing:' RxIpErrorText(r) '('RxIpLastError()')'
call catchUp
say 'The server holds:'
do while lines(listing) > 0
   say '  ' linein(listing)
end
call stream listing, 'c', 'close'
call command 'QUIT', '221'
call RxIpClose s
exit 0

/* Send one command and check the reply's code against the codes allowed; `shown` is what
   the dialogue shows of the command (the password is not shown). */
command:
   parse arg line, codes, shown
   if shown == '' then shown = line
   say '>' shown
   if RxIpPutStr(s, line) \= 0 then call fail 'cannot send' shown
   call expect codes
   return

/* Read one whole reply (all its lines) into `answer` and check its code. */
expect:
   parse arg codes
   do forever
      answer = RxIpGetStrWait(s, seconds)
      if answer == '-55' then call fail 'no reply within' seconds 'seconds'
      if answer == '-1' then call fail 'the server closed the connection'
      say '<' answer
      if substr(answer, 4, 1) \== '-' then leave    /* "226 ..." ends a reply */
   end
   if wordpos(left(answer, 3), codes) = 0 then call fail 'unexpected reply'
   return

/* A quiet transfer may leave the server's last reply waiting: read up to the reply to NOOP. */
catchUp:
   if RxIpPutStr(s, 'NOOP') \= 0 then call fail 'cannot send NOOP'
   do 10
      answer = RxIpGetStrWait(s, seconds)
      if answer == '-55' | answer == '-1' then call fail 'no reply to NOOP'
      if left(answer, 4) == '200 ' then return
   end
   call fail 'no reply to NOOP'

fail:
   parse arg why
   say 'FTPS session failed:' why
   if symbol('s') == 'VAR' then if s > 0 then call RxIpClose s
   exit 1
