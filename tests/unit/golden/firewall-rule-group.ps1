$ErrorActionPreference = 'Stop'
$rules = Get-NetFirewallRule -ErrorAction SilentlyContinue |
  Where-Object {
    $_.DisplayName -like 'Nerolan KS - *' -or
    $_.Group -eq 'Nerolan Kill Switch'
  }

if ($null -ne $rules) {
  $rules | Remove-NetFirewallRule -ErrorAction SilentlyContinue
}

{rules}

