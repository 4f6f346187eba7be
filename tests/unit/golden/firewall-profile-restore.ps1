Set-NetFirewallProfile -Profile {quoted_name} -Enabled {enabled} -DefaultOutboundAction {action}
