/* ftp_batch.rexx -- an unattended FTP job: fetch and send files, log what
 * happened, and tell the caller by the exit status.
 *
 *   regina /opt/ftpjob/ftp_batch.rexx /opt/ftpjob/nightly.job
 *
 * The job file names the server and the work, one statement a line:
 *
 *   host      ftp.example.org
 *   port      21
 *   user      batch
 *   password  secret
 *   directory outgoing           (changed to after the login; default ".")
 *   local     /var/spool/ftpjob  (local folder; default the current one)
 *   log       /var/log/ftpjob.log  (appended to; default standard output)
 *   mode      passive            (passive or active data connections; default
 *                                 active, or TALVEXON_FTP_MODE)
 *   get       report.csv         (retrieve into the local folder)
 *   put       orders.csv         (store from the local folder)
 *
 * Blank lines and lines starting with "#" are skipped.
 *
 * Each "get" asks the server for the file's size first (SIZE), so that a
 * missing file fails at once instead of after the time limit (in active mode
 * a refused RETR opens no data connection). It is received into NAME.part
 * and renamed only when it is complete, so a failed night leaves yesterday's
 * file in place. Each "put" is checked afterwards with SIZE against the local
 * file. Every transfer also asks the server for its checksum of the file
 * (VERIFY: a server that has one and disagrees fails the transfer), and
 * leaves a receipt line in the log:
 *
 *   20261217 02:15:04 receipt get report.csv bytes 10247 seconds 0.041
 *       sha256 5b1f...e2 verified MATCH
 *
 * (one line; "verified UNSUPPORTED" when the server gives no checksum). A
 * failed transfer is logged and the job goes on with the next one.
 *
 * Exit status: 0 everything done, 1 some transfers failed, 2 bad job file,
 * 3 no connection or login refused.
 *
 * From cron, send the library's console text to a file (or "none"):
 *
 *   15 2 * * *  TALVEXON_CONSOLE=/var/log/ftpjob.console regina /opt/ftpjob/ftp_batch.rexx /opt/ftpjob/nightly.job
 *
 * The FTP routines at the end are a copy of ftp_routines.rexx; this script's
 * own "die" comes first and so replaces the one there.
 */
parse arg jobFile
if jobFile == '' then do
   say 'usage: regina ftp_batch.rexx jobfile'
   exit 2
end

totalSeconds = 3600     /* the longest one transfer may take */
hostSeconds  = 60       /* the longest the server may stay silent in one */

job. = ''
job.port = 21
job.directory = '.'
job.local = '.'
job.mode = ''
work.0 = 0
if \readJob(jobFile) then exit 2
/* The log's name goes where every routine finds it, inside procedures too. */
call value 'FTP_BATCH_LOG', job.log, 'ENVIRONMENT'

call RxFuncAdd 'RxIpInit', 'talvexon', 'RxIpInit'
/* Regina's own utility package renames a file without starting a shell. */
call RxFuncAdd 'SysMoveObject', 'regutil', 'SysMoveObject'
if RxIpInit() \= 0 then do
   call log 'cannot register the talvexon functions'
   exit 3
end

call log 'job' jobFile 'starts:' work.0 'transfers with' job.host
sock = RxIpConnectWait(job.host, job.port, 30)
if sock <= 0 then do
   call log 'no connection to' job.host 'port' job.port':' RxIpErrorText(sock)
   exit 3
end
call ftpLogin sock, job.user, job.password, job.directory

failed = 0
do i = 1 to work.0
   parse var work.i verb name
   if verb == 'GET' then ok = fetch(name)
   else ok = send(name)
   if \ok then failed = failed + 1
end

call ftpLogout sock
call log 'job ends:' work.0 - failed 'done,' failed 'failed'
if failed > 0 then exit 1
exit 0

/* -------------------------------------------------------------------- */

fetch: procedure expose sock job. totalSeconds hostSeconds
   parse arg name
   reply = ftpCmd(sock, 'SIZE' name)
   if \ftpOk(reply, '213') then do
      call log 'get' name 'failed: not on the server ('reply')'
      return 0
   end
   expected = word(reply, 2)
   target = job.local'/'name
   part = target'.part'
   r = RxIpFtpGet(sock, totalSeconds, hostSeconds, name, part, 'quiet verify digest' job.mode)
   call receipt 'get' name
   if r < 0 then do
      call log 'get' name 'failed:' RxIpErrorText(r) '('r')'
      call ftpCatchUp sock      /* replies of the broken transfer, if any */
      return 0
   end
   /* With VERIFY the final reply was read before the check; the receipt keeps it. */
   final = RxIpTransferInfo('REPLY')
   if \ftpOk(final, '226 250') then do
      call log 'get' name 'failed: server said' final
      return 0
   end
   if r \= expected then do
      call log 'get' name 'failed:' r 'bytes received,' expected 'expected'
      return 0
   end
   call SysMoveObject part, target
   if stream(part, 'c', 'query exists') \== '' | stream(target, 'c', 'query exists') == '' then do
      call log 'get' name 'failed: cannot rename' part
      return 0
   end
   call log 'get' name 'done:' r 'bytes'
   return 1

send: procedure expose sock job. totalSeconds hostSeconds
   parse arg name
   source = job.local'/'name
   size = stream(source, 'c', 'query size')
   if size == '' then do
      call log 'put' name 'failed: no local file' source
      return 0
   end
   r = RxIpFtpSend(sock, totalSeconds, hostSeconds, name, source, 'quiet verify digest' job.mode)
   call receipt 'put' name
   if r \= 0 then do
      call log 'put' name 'failed:' RxIpErrorText(r) '('r')'
      call ftpCatchUp sock
      return 0
   end
   reply = ftpCmd(sock, 'SIZE' name)
   if \ftpOk(reply, '213') | word(reply, 2) \= size then do
      call log 'put' name 'failed: the server has' reply', not' size 'bytes'
      return 0
   end
   call log 'put' name 'done:' size 'bytes'
   return 1

/* Reads the job file into job. and the list of transfers work.; 0 when it is bad. */
readJob: procedure expose job. work.
   parse arg file
   if stream(file, 'c', 'query exists') == '' then do
      say 'ftp_batch: no job file' file
      return 0
   end
   n = 0
   do while lines(file) > 0
      n = n + 1
      parse value linein(file) with key value
      key = translate(key)      /* job.HOST and so on: tails in capitals */
      value = strip(value)
      select
         when key == '' | left(key, 1) == '#' then nop
         when wordpos(key, 'HOST PORT USER PASSWORD DIRECTORY LOCAL LOG MODE') > 0 then job.key = value
         when key == 'GET' | key == 'PUT' then do
            w = work.0 + 1
            work.w = key value
            work.0 = w
         end
         otherwise
            say 'ftp_batch:' file 'line' n': unknown statement' key
            call stream file, 'c', 'close'
            return 0
      end
   end
   call stream file, 'c', 'close'
   if job.host == '' | job.user == '' then do
      say 'ftp_batch:' file 'names no host or no user'
      return 0
   end
   return 1

/* The receipt of the transfer just made, as one log line. */
receipt: procedure
   parse arg what
   call log 'receipt' what 'bytes' RxIpTransferInfo('BYTES') 'seconds' RxIpTransferInfo('SECONDS'),
        'sha256' RxIpTransferInfo('SHA256') 'verified' RxIpTransferInfo('VERIFIED')
   return

/* One line with the time into the log file, or on standard output. */
log: procedure
   parse arg text
   logFile = value('FTP_BATCH_LOG', , 'ENVIRONMENT')
   line = date('S') time() text
   if logFile == '' then say line
   else do
      call lineout logFile, line
      call stream logFile, 'c', 'close'
   end
   return

/* Replaces the die of the FTP routines: log and end with status 3 (the
   process's end closes the connection). */
die:
   parse arg msg
   call log 'FTP failure:' msg
   exit 3

/* ---- copy of ftp_routines.rexx ---------------------------------------- */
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
