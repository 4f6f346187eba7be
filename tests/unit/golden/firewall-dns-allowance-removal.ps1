
Get-NetFirewallRule -DisplayName 'Nerolan KS - DNS Temp UDP' -ErrorAction SilentlyContinue |
  Remove-NetFirewallRule -ErrorAction SilentlyContinue
Get-NetFirewallRule -DisplayName 'Nerolan KS - DNS Temp TCP' -ErrorAction SilentlyContinue |
  Remove-NetFirewallRule -ErrorAction SilentlyContinue
exit 0

