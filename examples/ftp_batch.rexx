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
 * (PART) and renamed only when it is complete, so a failed night leaves
 * yesterday's file in place. Each "put" is stored as NAME.part on the server
 * (TEMP), checked with SIZE against the local file and only then renamed. Every transfer also asks the server for its checksum of the file
 * (VERIFY: a server that has one and disagrees fails the transfer). A transfer
 * whose connection drops or that the server turns away for now (a 4xx reply)
 * is tried again, up to three attempts in all, going on from what arrived
 * (RETRY 3). Every transfer leaves a receipt line in the log:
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
 * RxIpFtpOpen connects, logs in and sets the session's mode in one call;
 * RxIpFtpCommand sends a command and gives its whole reply. On such a session
 * every transfer reads and judges its final reply, so nothing is left waiting.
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
sock = RxIpFtpOpen(job.host, job.port, job.user, job.password, 'quiet' job.mode, , 30)
select
   when sock > 0 then nop
   when sock = -102 then call quit 'FTP failure: greeting:' RxIpLastError()
   when sock = -104 then call quit 'FTP failure: login:' RxIpLastError()
   otherwise call quit 'no connection to' job.host 'port' job.port':' RxIpErrorText(sock)
end
reply = RxIpFtpCommand(sock, 'CWD' job.directory)
if left(reply, 1) \== '2' then call quit 'FTP failure: cwd:' reply

failed = 0
do i = 1 to work.0
   parse var work.i verb name
   if verb == 'GET' then ok = fetch(name)
   else ok = send(name)
   if \ok then failed = failed + 1
end

call RxIpFtpClose sock
call log 'job ends:' work.0 - failed 'done,' failed 'failed'
if failed > 0 then exit 1
exit 0

/* -------------------------------------------------------------------- */

fetch: procedure expose sock job. totalSeconds hostSeconds
   parse arg name
   reply = RxIpFtpCommand(sock, 'SIZE' name)
   if left(reply, 3) \== '213' then do
      call log 'get' name 'failed: not on the server ('reply')'
      return 0
   end
   target = job.local'/'name
   /* PART: into NAME.part, renamed onto NAME once complete (its size the server's, VERIFY) */
   r = RxIpFtpGet(sock, totalSeconds, hostSeconds, name, target, 'quiet verify digest part retry 3')
   call receipt 'get' name
   if r < 0 then do
      call log 'get' name 'failed:' RxIpErrorText(r) '('r')'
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
   /* TEMP: stored as NAME.part, its size and checksum checked, then renamed onto NAME */
   r = RxIpFtpSend(sock, totalSeconds, hostSeconds, name, source, 'quiet verify digest temp retry 3')
   call receipt 'put' name
   if r \= 0 then do
      call log 'put' name 'failed:' RxIpErrorText(r) '('r')' RxIpLastError()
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

/* Logs why the job cannot go on and ends it with status 3 (the process's end
   closes any connection). */
quit:
   parse arg msg
   call log msg
   exit 3
