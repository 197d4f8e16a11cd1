// Exports known spans and metric points with the OpenTelemetry JS SDK to an OTLP/HTTP receiver
// (binary protobuf), so a receiver's decoding can be checked against a real producer.
//
//   node export_known.js http://127.0.0.1:PORT
'use strict';
const { context, trace, SpanKind, SpanStatusCode } = require('@opentelemetry/api');
const { TracerProvider, SimpleSpanProcessor } = require('@opentelemetry/sdk-trace');
const { MeterProvider, PeriodicExportingMetricReader } = require('@opentelemetry/sdk-metrics');
const { resourceFromAttributes } = require('@opentelemetry/resources');
const { OTLPTraceExporter } = require('@opentelemetry/exporter-trace-otlp-proto');
const { OTLPMetricExporter } = require('@opentelemetry/exporter-metrics-otlp-proto');

const origin = process.argv[2];
const resource = resourceFromAttributes({ 'service.name': 'shop' });

// The ids the receiver must see: a trace 0abc...01, the root span 02, its child 03.
const ids = ['0000000000000002', '0000000000000003'];
const idGenerator = {
  generateTraceId: () => '0000000000000abc0000000000000001',
  generateSpanId: () => ids.shift(),
};
// Nanoseconds as [seconds, nanoseconds], exactly.
const at = (ns) => [Math.floor(ns / 1e9), ns % 1e9];

async function exportSpans() {
  const provider = new TracerProvider({
    resource,
    idGenerator,
    spanProcessors: [new SimpleSpanProcessor({ exporter: new OTLPTraceExporter({ url: `${origin}/v1/traces` }) })],
  });
  const tracer = provider.getTracer('checkout');
  const root = tracer.startSpan('order', { kind: SpanKind.SERVER, startTime: at(1000) });
  const parent = trace.setSpan(context.active(), root);
  const child = tracer.startSpan(
    'charge',
    {
      kind: SpanKind.CLIENT,
      startTime: at(2000),
      attributes: { card: 'visa', retry: true, amount: 42, rate: 0.5, tags: ['a', 'b'] },
    },
    parent,
  );
  child.addEvent('declined', { code: 51 }, at(2500));
  child.setStatus({ code: SpanStatusCode.ERROR, message: 'card declined' });
  child.end(at(3000));
  root.end(at(4000));
  await provider.forceFlush();
  await provider.shutdown();
}

async function exportPoints() {
  const reader = new PeriodicExportingMetricReader({
    exporter: new OTLPMetricExporter({ url: `${origin}/v1/metrics` }),
    exportIntervalMillis: 60000,
  });
  const provider = new MeterProvider({ resource, readers: [reader] });
  const meter = provider.getMeter('checkout');
  meter.createCounter('orders', { description: 'Counter for orders' }).add(3, { route: '/buy' });
  const latency = meter.createHistogram('latency', { description: 'Histogram for latency' });
  latency.record(12.5, { route: '/buy' });
  latency.record(250, { route: '/buy' });
  meter
    .createObservableGauge('depth', { description: 'Gauge for depth' })
    .addCallback((result) => result.observe(7, { queue: 'ingest' }));
  await provider.forceFlush();
  await provider.shutdown();
}

exportSpans()
  .then(exportPoints)
  .catch((error) => {
    console.error(error);
    process.exit(1);
  });
