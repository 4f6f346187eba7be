
Get-NetFirewallProfile -Profile Domain,Private,Public |
Select-Object 'Name',
  @{N='enabled';E={$_.Enabled.ToString()}},
  @{N='defaultOutboundAction';E={$_.DefaultOutboundAction.ToString()}} |
ConvertTo-Json -Compress

