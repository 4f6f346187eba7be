$ErrorActionPreference = 'Stop'
$task = Get-ScheduledTask -TaskName 'Nerolan' -TaskPath '\'
$task.Settings.DisallowStartIfOnBatteries = $false
$task.Settings.StopIfGoingOnBatteries = $false
$task.Settings.ExecutionTimeLimit = 'PT0S'
foreach ($trigger in $task.Triggers) { $trigger.Delay = 'PT10S' }
Set-ScheduledTask -InputObject $task | Out-Null
