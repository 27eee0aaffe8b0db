/* ftp_routines.rexx -- FTP control-connection routines to append to a script.
 *
 * The talvexon transfer functions (RxIpFtpGet, RxIpFtpSend, RxIpFtpDir) move
 * the data; the script drives the control connection itself. These routines
 * do that part. Append this file after your script's own "exit"
 *
 *     cat myjob.rexx ftp_routines.rexx > myjob-run.rexx
 *
 * or copy the routines you need into your script. New scripts can let the
 * library do this part instead: RxIpFtpOpen, RxIpFtpCommand, RxIpFtpClose
 * (see ftp_batch.rexx).
 *
 *   call ftpLogin s, user, password, directory
 *                        read the greeting, log in, change directory, TYPE I
 *   reply = ftpCmd(s, 'SIZE report.pdf')
 *                        send one command and read its whole reply
 *   reply = ftpReply(s)  read one whole reply, multi-line ones included
 *   if ftpOk(reply, '226 250') then ...
 *                        does the reply carry one of these codes
 *   reply = ftpCatchUp(s)
 *                        after a transfer: read what the library left
 *                        waiting, up to the reply to a NOOP
 *   call ftpLogout s     QUIT, read the 221, close the connection
 *
 * A reply is returned as its last line ("226 Transfer complete"); "-70" means
 * the connection has gone. Reads wait without a time limit: the server is
 * expected to answer every command.
 *
 * Failures call die, which says <E>text</E> on standard output and ends the
 * script with status 9. To handle them yourself, put a label "die:" of your
 * own earlier in the script: REXX calls the first label of a name.
 */
say 'ftp_routines.rexx holds routines to append to a script; it does nothing by itself.'
exit 2

ftpLogin: procedure
   parse arg s, user, pass, dir
   r = ftpReply(s)
   if left(r, 3) \== '220' then call die 'greeting:' r
   r = ftpCmd(s, 'USER' user)
   if left(r, 3) == '331' then r = ftpCmd(s, 'PASS' pass)
   if left(r, 3) \== '230' then call die 'login:' r
   r = ftpCmd(s, 'CWD' dir)
   if left(r, 1) \== '2' then call die 'cwd:' r
   r = ftpCmd(s, 'TYPE I')
   if left(r, 1) \== '2' then call die 'type:' r
   return

ftpLogout: procedure
   parse arg s
   call RxIpPutStr s, 'QUIT'
   do 10
      r = ftpReply(s)
      if left(r, 3) == '221' | r == '-70' then leave
   end
   call RxIpClose s
   return r

ftpCmd: procedure
   parse arg s, line
   if RxIpPutStr(s, line) \= 0 then call die 'send:' line
   return ftpReply(s)

ftpReply: procedure
   parse arg s
   line = RxIpGetStr(s)
   if substr(line, 4, 1) == '-' then do
      code = left(line, 3)
      do 1000 until left(line, 4) == code' ' | line == '-70'
         line = RxIpGetStr(s)
      end
   end
   return line

ftpOk: procedure
   parse arg reply, codes
   return wordpos(left(reply, 3), codes) > 0

ftpCatchUp: procedure
   parse arg s
   if RxIpPutStr(s, 'NOOP') \= 0 then call die 'send: NOOP'
   passed = ''
   do 20
      r = ftpReply(s)
      if r == '-70' then call die 'connection closed'
      if left(r, 3) == '200' then return passed
      passed = r
   end
   call die 'no reply to NOOP'

die:
   parse arg msg
   say '<E>'msg'</E>'
   exit 9
