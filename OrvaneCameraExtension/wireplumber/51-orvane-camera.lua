-- Orvane Camera (WirePlumber 0.4): keep the camera's own V4L2 device out of PipeWire.
--
-- orvane-camera publishes "Orvane Camera" as a PipeWire node of its own and writes the same
-- frames into a v4l2loopback device for apps that read only V4L2 devices. WirePlumber's V4L2
-- monitor would publish that device a second time, as "Orvane Camera (V4L2)": apps would list
-- the camera twice, and the copy, which PipeWire cannot stream from, could become the default
-- camera. This rule keeps WirePlumber from making a device or a node of it. Real webcams are
-- untouched.
--
-- Loaded after 50-v4l2-config.lua, which sets the monitor's rules; read when WirePlumber starts:
--   systemctl --user restart wireplumber
table.insert(v4l2_monitor.rules, {
  matches = {
    -- The device, by the card name udev reads from it (ID_V4L_PRODUCT).
    {
      { "device.product.name", "equals", "Orvane Camera" },
    },
    -- Its node, by the card name the driver reports.
    {
      { "api.v4l2.cap.card", "equals", "Orvane Camera" },
    },
  },
  apply_properties = {
    ["device.disabled"] = true,
    ["node.disabled"] = true,
  },
})
