/* ftps_session.rexx -- an FTP session in TLS (FTPS): log in, upload, list, download.
 *
 *   regina ftps_session.rexx host port user password [trust [implicit]]
 *
 * Explicit FTPS, the usual kind, runs on the FTP port: the client asks for TLS with
 * AUTH TLS and calls RxIpStartTls before it logs in, so that the password travels
 * encrypted. With the word implicit the server speaks TLS from its first byte (often on
 * port 990), and RxIpStartTls comes right after the connect.
 *
 * PBSZ 0 and PROT P ask for TLS on the data connections as well. The transfer functions
 * follow the last PROT command the script sent: after PROT P each data connection runs TLS,
 * resuming the control connection's TLS session as servers require; after PROT C they are
 * plain again.
 *
 * trust, as for RxIpStartTls: a PEM file or a folder of authorities, nothing for those this
 * machine trusts, or NOVERIFY for no check at all (unsafe: anyone between the two ends could
 * read and change the session; only to try things out).
 *
 * The session writes ftps-example.txt here, uploads it, shows the server's listing,
 * downloads the file again as ftps-example.back and compares the two. Exit status 0 when
 * all went well, 1 otherwise.
 */
parse arg host port user password trust kind .
if password == '' then do
   say 'usage: regina ftps_session.rexx host port user password [trust [implicit]]'
   exit 2
end
implicit = translate(kind) == 'IMPLICIT'

call RxFuncAdd 'RxIpInit', 'talvexon', 'RxIpInit'
call RxIpInit
seconds = 30                              /* the longest the server may take to answer */

s = RxIpConnectWait(host, port, seconds)
if s <= 0 then call fail 'no connection to' host 'port' port':' RxIpErrorText(s)
if \implicit then do
   call expect '220'
   call command 'AUTH TLS', '234'
end
tls = RxIpStartTls(s, , trust)            /* checked for the host connected to */
if tls \= 0 then call fail 'no TLS:' RxIpErrorText(tls)
say 'TLS is on' word('(explicit) (implicit)', implicit + 1)
if implicit then call expect '220'
call command 'USER' user, '331 230'
if left(answer, 3) == '331' then call command 'PASS' password, '230', 'PASS ********'
call command 'PBSZ 0', '200'
call command 'PROT P', '200'
say 'Data connections are private.'
call command 'TYPE I', '200'

file = 'ftps-example.txt'
do i = 1 to 20
   call lineout file, 'Line' i 'of a file that travels only in TLS.'
end
call stream file, 'c', 'close'

r = RxIpFtpSend(s, 120, seconds, file, file, 'quiet')
if r \= 0 then call fail 'upload:' RxIpErrorText(r)
call catchUp
say 'Uploaded' file'.'

r = RxIpFtpDir(s, 120, seconds, 'LIST', 'ftps-listing.txt', 'quiet')
if r < 0 then call fail 'listing:' RxIpErrorText(r)
call catchUp
say 'The server holds:'
do while lines('ftps-listing.txt') > 0
   say '  ' linein('ftps-listing.txt')
end
call stream 'ftps-listing.txt', 'c', 'close'

r = RxIpFtpGet(s, 120, seconds, file, 'ftps-example.back', 'quiet')
if r < 0 then call fail 'download:' RxIpErrorText(r)
call catchUp
say 'Downloaded' r 'bytes.'
if charin(file, 1, chars(file)) \== charin('ftps-example.back', 1, chars('ftps-example.back')) then
   call fail 'the download differs from the upload'
call stream file, 'c', 'close'
call stream 'ftps-example.back', 'c', 'close'
say 'Download matches the upload.'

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
